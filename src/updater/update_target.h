#pragma once
// Which build is running, as the update feed names it: operating system, architecture and
// the kind of installer it was shipped in.

#include <string>
#include <string_view>
#include <vector>

namespace tesmar::updater {

struct UpdateTarget {
  std::string os;           // "linux", "windows"
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // "nsis", "msi", "deb", "rpm", "appimage" or "unknown"
};

// This build: its system, its architecture, and the bundle type its packaging marked in it.
UpdateTarget running_target();

// The marker's value field as the packaging left it: a known kind, then NULs; anything else
// reads as "unknown".
std::string bundle_type_from_marker(std::string_view field);

// "{os}-{arch}-{bundle type}" (unless the bundle type is unknown), then "{os}-{arch}".
std::vector<std::string> platform_keys(const UpdateTarget& target);

// Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also in their
// percent-encoded forms, everywhere in an endpoint.
std::string fill_endpoint_placeholders(std::string endpoint, std::string_view current_version,
                                       const UpdateTarget& target);

}  // namespace tesmar::updater
