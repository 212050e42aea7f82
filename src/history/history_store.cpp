#include "history/history_store.h"

namespace tesmar::history {

Result<std::filesystem::path> history_db_path(const shell::AppHandle&) { return fail("下载历史尚未提供"); }

Result<std::vector<HistoryEntry>> list_history_entries(const std::filesystem::path&) {
  return fail("下载历史尚未提供");
}

std::string serialize_history_entries(const std::vector<HistoryEntry>&) { return "[]"; }

}  // namespace tesmar::history
