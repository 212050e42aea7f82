#pragma once
// URL parsing with libcurl's URL API, trimmed the way browsers trim what a user types.

#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::updater {

struct Url {
  std::string text;    // normalised
  std::string scheme;  // lower case
};

// Leading and trailing C0 controls and spaces are dropped and tabs and line breaks removed
// before parsing; any scheme is accepted. The error is the parser's description.
Result<Url> parse_url(std::string_view text);

}  // namespace tesmar::updater
