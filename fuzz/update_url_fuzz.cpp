// Update endpoints and package addresses: a text that parses gives a normalised URL that parses
// again, with its scheme in lower case; a refusal is a text the page can show.
#include <algorithm>

#include "fuzz_support.h"
#include "json/json_text.h"
#include "updater/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const auto url = updater::parse_url(fuzz::as_text(data, size));
  if (!url) {
    fuzz::check(fuzz::is_json_text(json::quote(url.error())), "a refusal is readable text");
    return 0;
  }
  fuzz::check(std::none_of(url->scheme.begin(), url->scheme.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
              "the scheme is lower case");
  fuzz::check(url->text.starts_with(url->scheme + ":"), "the URL begins with its scheme");
  const auto again = updater::parse_url(url->text);
  fuzz::check(again && again->scheme == url->scheme, "a normalised URL parses again");
  return 0;
}
