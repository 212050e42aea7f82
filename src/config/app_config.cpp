/*
 * Joins the platform's base data and cache folders with the identifier; a platform error is passed
 * on unchanged, and no folder is created.
 */
#include "config/app_config.h"

#include "platform/paths.h"

namespace tesmar::config {

Result<std::filesystem::path> app_local_data_dir() {
  auto base = platform::local_data_base_dir();
  if (!base) return fail(std::move(base).error());
  return *base / std::string(kIdentifier);
}

Result<std::filesystem::path> app_cache_dir() {
  auto base = platform::local_cache_base_dir();
  if (!base) return fail(std::move(base).error());
  return *base / std::string(kIdentifier);
}

}  // namespace tesmar::config
