#pragma once
// The update feed's answer: one JSON record naming the newest version and its packages.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/semver.h"
#include "util/result.h"

namespace tesmar::updater {

struct PlatformEntry {
  std::string url;        // normalised
  std::string signature;  // Base64 of a minisign signature file
};

struct ReleaseRecord {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // a checked RFC 3339 date-time
  // From "platforms" when present; otherwise the one entry under "" from "url" and "signature".
  std::map<std::string, PlatformEntry, std::less<>> packages;
  bool per_platform = false;
};

// The error names the key at fault where there is one.
Result<ReleaseRecord> decode_release_record(std::string_view body);

}  // namespace tesmar::updater
