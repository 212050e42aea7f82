// The helper manifest, for both target tables: a manifest that passes holds only entries that
// every later use relies on, and a refusal's message is a text a page can read.
#include <algorithm>
#include <set>

#include "binaries/https_url.h"
#include "binaries/manifest.h"
#include "fuzz_support.h"
#include "json/json_text.h"
#include "util/text.h"

namespace {

using namespace tesmar;
using namespace tesmar::binaries;

// Exactly 64 characters of 0–9 and a–f; an upper-case digit fails.
bool is_lower_hex_digest(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Runs the parser against one target table and its expected target, then checks field by field
// what an accepted manifest holds.
void check_manifest(std::string_view text, const TargetTable& table, std::string_view expected) {
  const auto parsed = parse_binary_manifest(text, expected, table);
  if (!parsed) {
    // Only the refusal's message is checked, and only that it quotes to JSON.
    fuzz::check(fuzz::is_json_text(json::quote(parsed.error().message())), "a manifest error is readable text");
    return;
  }
  fuzz::check(parsed->target == expected && parsed->schema_version == 1, "the manifest is for the expected target");
  // insert().second is false for a kind seen before, so a repeated kind breaks the check.
  std::set<BinaryKind> kinds;
  for (const ManifestEntry& entry : parsed->entries) {
    fuzz::check(kinds.insert(entry.kind).second, "no kind twice");
    fuzz::check(is_lower_hex_digest(entry.sha256), "digests are 64 lower-case hexadecimal digits");
    // The file name must be the one the table derives for the kind and target, not just any name
    // the manifest lists.
    const auto file_name = sidecar_file_name(entry.kind, expected, table);
    fuzz::check(file_name && *file_name == entry.file_name, "file names are the kind's own");
    fuzz::check(!text::trim(entry.version).empty() && !text::trim(entry.license).empty(), "no blank field");
    fuzz::check(is_https_source_url(entry.source_url), "source URLs pass the https check");
  }
}

void check_source_url(std::string_view url) {
  // Only URLs the check accepts are examined; a refused URL proves nothing here.
  if (!is_https_source_url(url)) return;
  fuzz::check(url.starts_with("https://") && url.size() > 8, "an https URL");
  const std::string_view rest = url.substr(8);
  fuzz::check(std::none_of(rest.begin(), rest.end(),
                           [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == 0x7F; }),
              "no control byte, blank or backslash");
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  fuzz::check(!authority.empty() && authority.find('@') == std::string_view::npos, "a host without user information");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // The same bytes go through both tables, each with its first triple as the expected target.
  check_manifest(text, LINUX_TARGETS, LINUX_TARGETS.triples[0]);
  check_manifest(text, WINDOWS_TARGETS, WINDOWS_TARGETS.triples[0]);
  check_source_url(text);
  // Whatever the normalizer accepts must come out as a lower-case 64-digit digest.
  if (const auto digest = normalize_sha256(text)) fuzz::check(is_lower_hex_digest(*digest), "a lowered digest");
  // A kind read from a name must give back exactly that name.
  if (const auto kind = sidecar_kind_from_name(text)) fuzz::check(wire_name(*kind) == text, "a kind's own name");
  return 0;
}
