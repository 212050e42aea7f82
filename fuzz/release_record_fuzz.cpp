// The update feed's record: one that is taken has a version that reads back from its canonical
// text, URLs that parse again and a checked date; a refusal is a text the page can show.
#include "fuzz_support.h"
#include "json/json_text.h"
#include "updater/release_record.h"
#include "updater/rfc3339.h"
#include "updater/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::updater;
  const auto record = decode_release_record(tesmar::fuzz::as_text(data, size));
  if (!record) {
    tesmar::fuzz::check(tesmar::fuzz::is_json_text(tesmar::json::quote(record.error())), "a refusal is readable text");
    return 0;
  }
  const auto version = parse_semver(to_string(record->version));
  tesmar::fuzz::check(version && *version == record->version, "the version reads back from its canonical text");
  tesmar::fuzz::check(!record->pub_date || is_rfc3339_date_time(*record->pub_date), "a checked date");
  tesmar::fuzz::check(!record->packages.empty() || record->per_platform, "a package unless listed per platform");
  for (const auto& [key, entry] : record->packages) {
    tesmar::fuzz::check(parse_url(entry.url).has_value(), "a package URL parses again");
  }
  return 0;
}
