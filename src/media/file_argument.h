#pragma once
// How FFmpeg and FFprobe are told about a file: in a form they can only read as a local file.

#include <string>
#include <string_view>

namespace tesmar::media {

// "file:" and the absolute path. A bare path that looks like a protocol ("tcp://…", "concat:…",
// "pipe:…") or an option ("-…") would be read as that.
std::string ffmpeg_file_argument(std::string_view path_text);

}  // namespace tesmar::media
