#pragma once
// The check a helper's upstream URL must pass: https, a plain host name, an optional port.

#include <string_view>

namespace tesmar::binaries {

// Checks the bytes as written: nothing is trimmed, decoded or resolved.
bool is_https_source_url(std::string_view url);

}  // namespace tesmar::binaries
