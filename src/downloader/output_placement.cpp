#include "downloader/output_placement.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_file.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlacementError = "无法把下载的文件放入输出目录: ";

// Fills the buffer as far as the file goes; false on a read error.
bool read_block(platform::ReadOnlyFile& file, std::span<std::byte> buffer, std::size_t& filled) {
  filled = 0;
  while (filled < buffer.size()) {
    const auto got = file.read(buffer.subspan(filled));
    if (!got) {
      if (got.error() == EINTR) continue;
      return false;
    }
    if (*got == 0) break;
    filled += *got;
  }
  return true;
}

// Whether the file at `taken` is this download already there: the very same bytes, in a file that
// is the user's own and that nobody else can change (another user's file of equal bytes could be
// changed into anything after it had been recorded as the user's download).
bool is_earlier_download(const fs::path& staged, const fs::path& taken) {
  auto earlier = platform::ReadOnlyFile::open_own_unshared(taken);
  auto ours = platform::ReadOnlyFile::open(staged);
  if (!earlier || !ours) return false;
  std::vector<std::byte> block_a(std::size_t{64} * 1024), block_b(block_a.size());
  for (;;) {
    std::size_t got_a = 0, got_b = 0;
    if (!read_block(*ours, block_a, got_a) || !read_block(*earlier, block_b, got_b)) return false;
    if (got_a != got_b ||
        !std::equal(block_a.begin(), block_a.begin() + static_cast<std::ptrdiff_t>(got_a), block_b.begin())) {
      return false;
    }
    if (got_a < block_a.size()) return true;
  }
}

Result<std::optional<PlacedFile>> placed(const fs::path& file, const fs::path& shown) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return fail(std::string(kPlacementError) + platform::os_error_text(error.value()));
  return std::optional<PlacedFile>(PlacedFile{platform::path_to_text(shown), size});
}

}  // namespace

Result<std::optional<PlacedFile>> place_in_output_dir(const tasks::TaskStaging& staging, const std::string& staged_name,
                                                      const fs::path& output_dir, std::string_view file_name,
                                                      tasks::FinishingTask& task) {
  const platform::OpenFolder& output_folder = staging.output_folder();
  for (int number = 1; number <= kAlternativeNames + 1; ++number) {
    const fs::path name =
        platform::path_from_text(number == 1 ? std::string(file_name) : tasks::numbered_name(file_name, number));
    const fs::path target = output_folder.path() / name;
    const std::error_code put = staging.place(staged_name, name.native(), task);
    if (!put) return placed(target, output_dir / name);
    if (put == std::errc::operation_canceled) return std::optional<PlacedFile>();
    if (put != std::errc::file_exists) return fail(std::string(kPlacementError) + platform::os_error_text(put.value()));
    if (is_earlier_download(staging.work_folder().folder().path() / staged_name, target)) {
      if (!task.settle()) return std::optional<PlacedFile>();
      return placed(target, output_dir / name);
    }
  }
  return fail(std::string(kPlacementError) + "同名文件过多");
}

}  // namespace tesmar::downloader
