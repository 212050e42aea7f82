#pragma once
// The name a finished download gets in the output folder.

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmar::downloader {

// The title part of a name keeps at most this many characters, and then at most this many bytes
// of UTF-8: file systems take 255 bytes (or UTF-16 units) a name, and a compression of the file
// adds "-tesmar-av1-1080p" to it.
inline constexpr std::size_t kTitleCharactersInFileName = 80;
inline constexpr std::size_t kTitleBytesInFileName = 200;

// "{title}.{extension}" for a valid UTF-8 title. The title loses its bidirectional controls and
// other control characters; the characters no file system takes whole ("/\:*?\"<>|") become their
// full-width forms; blanks and dots at either end go (no hidden file, none that Windows cannot
// open), as do names that Windows reserves for devices ("CON", "NUL", "COM1", ...); it is cut on a
// character boundary to the limits above. An empty title gives "未命名".
std::string media_file_name(std::string_view title, std::string_view extension);

}  // namespace tesmar::downloader
