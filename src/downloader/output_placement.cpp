#include "downloader/output_placement.h"

#include <array>
#include <fstream>
#include <system_error>

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlacementError = "无法把下载的文件放入输出目录: ";

bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (!fs::is_regular_file(a, error) || !fs::is_regular_file(b, error)) return false;
  const auto size_a = fs::file_size(a, error);
  if (error) return false;
  const auto size_b = fs::file_size(b, error);
  if (error || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  std::array<char, std::size_t{64} * 1024> block_a{}, block_b{};
  while (in_a && in_b) {
    in_a.read(block_a.data(), block_a.size());
    in_b.read(block_b.data(), block_b.size());
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
      return false;
    }
  }
  return !in_a.bad() && !in_b.bad() && in_a.eof() && in_b.eof();
}

std::string name_with_number(std::string_view file_name, int number) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = file_name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot);
  return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

Result<PlacedFile> placed(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return fail(std::string(kPlacementError) + platform::os_error_text(error.value()));
  return PlacedFile{platform::path_to_text(path), size};
}

}  // namespace

Result<PlacedFile> place_in_output_dir(const fs::path& staged, const fs::path& output_dir, std::string_view file_name) {
  for (int number = 1; number <= kAlternativeNames + 1; ++number) {
    const fs::path target = output_dir / platform::path_from_text(number == 1 ? std::string(file_name)
                                                                              : name_with_number(file_name, number));
    const std::error_code moved = platform::move_without_replacing(staged, target);
    if (!moved) return placed(target);
    if (moved != std::errc::file_exists) {
      return fail(std::string(kPlacementError) + platform::os_error_text(moved.value()));
    }
    if (same_content(staged, target)) return placed(target);
  }
  return fail(std::string(kPlacementError) + "同名文件过多");
}

}  // namespace tesmar::downloader
