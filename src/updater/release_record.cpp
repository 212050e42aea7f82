/*
 * Decodes the feed's JSON release record into a ReleaseRecord and stops at the first fault, with a
 * message that names the key at fault. decode_release_record parses the body and takes the version
 * through decode_version. It then checks the optional `notes` and `pub_date` and reads the
 * packages. These come from the `platforms` map, or from the record's own `url` and `signature`
 * when that map is absent or null. Every member is read through optional_text or required_text.
 */
#include "updater/release_record.h"

#include <nlohmann/json.hpp>

#include "json/json_text.h"
#include "updater/rfc3339.h"
#include "updater/url.h"

namespace tesmar::updater {
namespace {

using Json = nlohmann::json;

std::string key_error(std::string_view key, const std::string& message) {
  return "invalid `" + std::string(key) + "`: " + message;
}

// A member that must be a string; nothing when it is absent (or null, where null is allowed).
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key, bool null_allowed) {
  const auto found = object.find(key);
  if (found == object.end()) return std::optional<std::string>();
  // A null where null is not allowed falls through and is refused as the wrong type.
  if (found->is_null() && null_allowed) return std::optional<std::string>();
  if (!found->is_string()) {
    return fail(key_error(key, json::invalid_type(*found, null_allowed ? "a string or null" : "a string")));
  }
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> required_text(const Json& object, std::string_view key) {
  auto value = optional_text(object, key, false);
  if (!value) return fail(value.error());
  // Only an absent key reaches here, since a null one was already refused as the wrong type.
  if (!*value) return fail("missing field `" + std::string(key) + "`");
  return std::move(**value);
}

Result<PlatformEntry> decode_entry(const Json& object) {
  auto url = required_text(object, "url");
  if (!url) return fail(url.error());
  // The entry keeps parse_url's normalised text, not the text as written.
  auto parsed = parse_url(*url);
  if (!parsed) return fail(key_error("url", parsed.error()));
  auto signature = required_text(object, "signature");
  if (!signature) return fail(signature.error());
  return PlatformEntry{std::move(parsed->text), std::move(*signature)};
}

Result<SemVer> decode_version(const Json& record) {
  auto version = optional_text(record, "version", false);
  if (!version) return fail(version.error());
  auto name = optional_text(record, "name", false);
  if (!name) return fail(name.error());
  // Exactly one of the two keys may carry the version; when neither does, the error names
  // `version`.
  if (*version && *name) return fail("the record has both `version` and `name`");
  if (!*version && !*name) return fail("missing field `version`");
  // Every leading 'v' is dropped before parsing, so "v1.2.3" and "vv1.2.3" both read as 1.2.3.
  std::string_view text = *version ? **version : **name;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_semver(text);
  if (!parsed) return fail(key_error(*version ? "version" : "name", parsed.error()));
  return parsed;
}

}  // namespace

Result<ReleaseRecord> decode_release_record(std::string_view body) {
  // Exceptions are off here, so text that is not JSON gives a discarded value instead of a throw.
  const Json record = Json::parse(body, nullptr, false);
  if (record.is_discarded()) return fail("the release record is not JSON");
  if (!record.is_object()) return fail("the release record is " + json::describe_unexpected(record) + ", not a map");

  ReleaseRecord release;
  auto version = decode_version(record);
  if (!version) return fail(version.error());
  release.version = std::move(*version);

  auto notes = optional_text(record, "notes", true);
  if (!notes) return fail(notes.error());
  release.notes = std::move(*notes);

  auto pub_date = optional_text(record, "pub_date", true);
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return fail(key_error("pub_date", "\"" + **pub_date + "\" is not an RFC 3339 date-time"));
  }
  release.pub_date = std::move(*pub_date);

  const auto platforms = record.find("platforms");
  // A null `platforms` counts as absent, so the top-level `url` and `signature` are then required.
  if (platforms != record.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail(key_error("platforms", json::invalid_type(*platforms, "a map")));
    release.per_platform = true;
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) {
        return fail(key_error("platforms." + key, json::invalid_type(value, "a map")));
      }
      auto entry = decode_entry(value);
      if (!entry) return fail(key_error("platforms." + key, entry.error()));
      release.packages.emplace(key, std::move(*entry));
    }
    // With `platforms` present, any top-level `url` and `signature` are ignored, and an empty map
    // yields no packages at all.
    return release;
  }
  auto entry = decode_entry(record);
  if (!entry) return fail(entry.error());
  // The single entry goes under the empty key, and per_platform stays false to tell the two forms
  // apart.
  release.packages.emplace("", std::move(*entry));
  return release;
}

}  // namespace tesmar::updater
