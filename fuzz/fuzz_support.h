#pragma once
// Small pieces the fuzz targets share: the input as text, splitting it into parts, a check that
// stops the run with a message, a scratch folder in memory.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesmar::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `input` between occurrences of `separator`; missing parts are empty.
inline std::vector<std::string_view> split(std::string_view input, std::string_view separator, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  out.push_back(input);
  out.resize(parts);
  return out;
}

// A property the parser must keep; a broken one is a finding.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// Text that a page or the bridge's own JSON reader can take: valid UTF-8 throughout.
inline bool is_json_text(std::string_view text) { return nlohmann::json::accept(text); }

// A folder of this process under /dev/shm (or the temporary folder), emptied for each input.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    const auto path = base / ("tesmar-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    // The folder goes with the process, whatever ends it.
    std::atexit([] { std::filesystem::remove_all(scratch_dir()); });
    return path;
  }();
  return dir;
}

inline std::filesystem::path fresh_scratch_dir() {
  const auto& dir = scratch_dir();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
  return dir;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tesmar::fuzz
