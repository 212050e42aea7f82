/*
 * Keeps one line-per-entry JSON file for each running task, naming the process that made the task,
 * its helper and the folders it made, so that a later start can clean up after a run that ended
 * early. LeftoverRecord writes the maker line when it is constructed. It appends helper and folder
 * lines as the task goes on, and deletes the file when it is destroyed.
 * remove_leftovers_of_ended_runs opens the records folder through the data folder with ownership
 * checks. For each readable record whose maker no longer runs, it ends the helper, then removes
 * the matching folders and the file.
 */
#include "tasks/leftover_record.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "tasks/folder_hold.h"
#include "tasks/task_folders.h"

namespace tesmar::tasks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A record is a few short lines; anything longer is not one of ours.
constexpr std::uintmax_t kRecordSizeLimit = std::uintmax_t{64} * 1024;
// The helper gets up to 5 seconds to end after its group is signalled, checked every 20 ms, so
// about 250 checks at most.
constexpr std::chrono::seconds kHelperEndLimit{5};
constexpr std::chrono::milliseconds kHelperEndPoll{20};

json stamp_json(const platform::ProcessStamp& stamp) {
  return json{{"boot", stamp.boot}, {"id", stamp.id}, {"started", stamp.started}};
}

// Accepts only an object with a string boot and an unsigned id and started; an id above UINT32_MAX
// is refused rather than cut down to fit the 32-bit id.
std::optional<platform::ProcessStamp> stamp_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto boot = value.find("boot");
  const auto id = value.find("id");
  const auto started = value.find("started");
  if (boot == value.end() || !boot->is_string() || id == value.end() || !id->is_number_unsigned() ||
      started == value.end() || !started->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) {
    return std::nullopt;
  }
  return platform::ProcessStamp{id->get<std::uint32_t>(), started->get<std::uint64_t>(), boot->get<std::string>()};
}

struct RecordedFolder {
  fs::path path;
  platform::FileIdentity identity;
};

struct Record {
  platform::ProcessStamp maker;
  std::optional<platform::ProcessStamp> helper;
  std::vector<RecordedFolder> folders;
};

// Needs a string path and an unsigned device, inode and owner; an owner above UINT32_MAX makes the
// entry unreadable, and read_record then skips that folder.
std::optional<RecordedFolder> folder_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto path = value.find("path");
  const auto device = value.find("device");
  const auto inode = value.find("inode");
  const auto owner = value.find("owner");
  if (path == value.end() || !path->is_string() || device == value.end() || !device->is_number_unsigned() ||
      inode == value.end() || !inode->is_number_unsigned() || owner == value.end() || !owner->is_number_unsigned() ||
      owner->get<std::uint64_t>() > UINT32_MAX) {
    return std::nullopt;
  }
  return RecordedFolder{platform::path_from_text(path->get<std::string>()),
                        {device->get<std::uint64_t>(), inode->get<std::uint64_t>(), owner->get<std::uint32_t>()}};
}

// The record's text, when it is a file of the user's own that nobody else may write to.
std::optional<std::string> record_text(const fs::path& file) {
  auto opened = platform::ReadOnlyFile::open_own_unshared(file);
  if (!opened) {
    std::cerr << "[tasks] unfinished task record left alone: " << platform::path_to_text(file)
              << " is no file of the user's own that only the user may write\n";
    return std::nullopt;
  }
  std::string text;
  std::array<std::byte, 4096> block{};
  for (;;) {
    const auto got = opened->read(block);
    // The limit is checked before the block is appended, so exactly 64 KiB passes and one byte
    // more drops the whole record; a failed read drops it too.
    if (!got || text.size() + *got > kRecordSizeLimit) return std::nullopt;
    if (*got == 0) return text;
    text.append(reinterpret_cast<const char*>(block.data()), *got);
  }
}

// The record's lines; one that does not read (the last one, cut short by a kill) is passed over.
// Nothing without the maker in its first line.
std::optional<Record> read_record(const fs::path& file) {
  const auto text = record_text(file);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  std::optional<Record> record;
  while (std::getline(in, line)) {
    // Parsing without exceptions yields a discarded value for a broken line, which is not an
    // object and so is skipped.
    const json value = json::parse(line, nullptr, false);
    if (!value.is_object()) continue;
    if (!record) {
      const auto maker = value.find("maker");
      // The first object line must carry a valid maker; otherwise the file is not treated as a
      // record at all.
      if (maker == value.end()) return std::nullopt;
      const auto stamp = stamp_from(*maker);
      if (!stamp) return std::nullopt;
      record = Record{*stamp, std::nullopt, {}};
    } else if (const auto helper = value.find("helper"); helper != value.end()) {
      // A later helper line replaces an earlier one, and an unreadable helper stamp clears it.
      record->helper = stamp_from(*helper);
    } else if (const auto folder = value.find("folder"); folder != value.end()) {
      if (auto recorded = folder_from(*folder)) record->folders.push_back(std::move(*recorded));
    }
  }
  return record;
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A staging folder, or a download's metadata folder "{pid}-{ns}" in "download-meta".
bool has_task_folder_name(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (name.starts_with(kStagingFolderPrefix) && name.size() > kStagingFolderPrefix.size()) return true;
  const auto hyphen = name.find('-');
  // For example "123-456" in download-meta passes, while "123-", "-456" and "12a-456" fail,
  // because each side of the first hyphen must be nonempty digits.
  return folder.parent_path().filename() == "download-meta" && hyphen != std::string::npos &&
         is_digits(std::string_view(name).substr(0, hyphen)) && is_digits(std::string_view(name).substr(hyphen + 1));
}

// Ends the helper's group when that very helper still runs; false while it has not ended.
bool helper_ended(const std::optional<platform::ProcessStamp>& helper) {
  if (!helper || !platform::process_runs(*helper)) return true;
  (void)platform::end_process_group(helper->id);
  const auto deadline = std::chrono::steady_clock::now() + kHelperEndLimit;
  while (platform::process_runs(*helper)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kHelperEndPoll);
  }
  return true;
}

// The folder `name` of `parent`, at `path`, when it is a folder (no link) that only the user
// writes; otherwise standard error says so. Nothing, and nothing said, when it is missing.
std::optional<platform::OpenFolder> open_users_own(const platform::OpenFolder& parent, const fs::path& path) {
  // Only the last name is opened, relative to the already open parent folder.
  auto opened = parent.open_folder(path.filename().native());
  if (!opened && opened.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!opened || !opened->only_the_user_writes()) {
    std::cerr << "[tasks] unfinished task records left alone: " << platform::path_to_text(path)
              << " is no folder of the user's own that only the user may write\n";
    return std::nullopt;
  }
  return std::move(*opened);
}

// The records' folder, opened through the data folder.
std::optional<platform::OpenFolder> records_folder(const fs::path& data_dir) {
  // The data folder's parent is opened without an ownership check; only the data folder and its
  // records folder must be the user's own.
  const auto above = platform::OpenFolder::open(data_dir.parent_path());
  if (!above) return std::nullopt;
  const auto data = open_users_own(*above, data_dir);
  if (!data) return std::nullopt;
  return open_users_own(*data, data_dir / kTaskRecordsFolder);
}

void act_on(const fs::path& file, const Record& record) {
  // A helper that will not end leaves the folders and the record in place for a later start.
  if (!helper_ended(record.helper)) return;
  for (const RecordedFolder& folder : record.folders) {
    if (!has_task_folder_name(folder.path)) continue;
    const auto now = platform::folder_identity(folder.path);
    // A folder is removed only when it still stands at the path with the recorded device, inode
    // and owner and is the user's own; anything else at that path is left alone.
    if (!now || *now != folder.identity || !platform::is_users_own(*now)) continue;
    platform::remove_folder(folder.path, folder.identity);
  }
  std::error_code ignored;
  // The record goes even when some folders were skipped, so a skipped folder is not tried again
  // later.
  fs::remove(file, ignored);
}

}  // namespace

LeftoverRecord::LeftoverRecord(std::string_view id, const std::optional<platform::ProcessStamp>& maker) {
  const auto data_dir = config::app_local_data_dir();
  // Without a maker stamp or a data folder, file_ stays empty and every later add does nothing.
  if (!maker || !data_dir) return;
  const fs::path folder = *data_dir / kTaskRecordsFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return;
  // Both folders are narrowed to the owner after creation, which is the condition the next start
  // checks before trusting records.
  platform::restrict_to_owner(*data_dir);
  platform::restrict_to_owner(folder);
  const fs::path file = folder / (std::string(id) + ".jsonl");
  std::ofstream out(file, std::ios::trunc);
  out << json{{"maker", stamp_json(*maker)}}.dump() << '\n';
  // If the maker line cannot be written, the file is removed and file_ stays empty, so no record
  // without a maker is left.
  if (!out.flush()) {
    fs::remove(file, error);
    return;
  }
  file_ = file;
}

// The record this object held is removed before it takes over the other's, and the other is left
// owning none.
LeftoverRecord& LeftoverRecord::operator=(LeftoverRecord&& other) noexcept {
  if (this != &other) {
    remove();
    file_ = std::exchange(other.file_, std::nullopt);
  }
  return *this;
}

void LeftoverRecord::add_folder(const fs::path& place, const platform::FileIdentity& identity) {
  append(json{{"folder",
               {{"device", identity.device},
                {"inode", identity.inode},
                {"owner", identity.owner},
                {"path", platform::path_to_text(place)}}}}
             .dump());
  // The hold comes after the folder line is appended, so a test holding here sees the folder
  // already recorded.
  hold_task_folder(FolderMoment::Recorded, place);
}

void LeftoverRecord::add_helper(const platform::ProcessStamp& helper) {
  append(json{{"helper", stamp_json(helper)}}.dump());
}

std::optional<platform::ProcessStamp> LeftoverRecord::own_stamp() {
  return platform::running_process_stamp(platform::current_process_id());
}

void LeftoverRecord::append(const std::string& line) {
  if (!file_) return;
  // One short write at the end: a kill leaves at most this line unfinished.
  std::ofstream(*file_, std::ios::app) << line + '\n';
}

void LeftoverRecord::remove() noexcept {
  if (!file_) return;
  std::error_code ignored;
  fs::remove(*file_, ignored);
  file_.reset();
}

void remove_leftovers_of_ended_runs(const fs::path& data_dir) {
  const auto records = records_folder(data_dir);
  if (!records) return;
  std::vector<std::string> names;
  std::error_code error;
  // All names are gathered before any record is acted on, so removing files does not disturb the
  // listing; a listing error keeps the names read so far.
  for (fs::directory_iterator entry(records->path(), error), end; !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename().native());
  }
  for (const std::string& name : names) {
    const fs::path file = records->path() / name;
    const auto record = read_record(file);
    // Records whose maker still runs, and unreadable ones, are skipped and stay.
    if (!record || platform::process_runs(record->maker)) continue;
    act_on(file, *record);
  }
}

}  // namespace tesmar::tasks
