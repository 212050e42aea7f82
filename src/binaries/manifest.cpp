/*
 * Validates a helper manifest in two stages: read_raw_manifest checks the JSON shape, then the
 * checks here test targets, the schema version and every item. The checks run in a fixed order and
 * stop at the first failure, whose ManifestError names the item index where one applies. A
 * manifest that passes holds entries with known, distinct kinds, table-derived file names,
 * lower-case digests and https source URLs.
 */
#include "binaries/manifest.h"

#include <string>
#include <unordered_set>

#include "binaries/https_url.h"
#include "binaries/manifest_reader.h"
#include "util/text.h"

namespace tesmar::binaries {
namespace {

// Joins several lambdas into one visitor for std::visit in ManifestError::message.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

std::string decimal(std::size_t value) { return std::to_string(value); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Trims first, so a value of only white space counts as empty.
bool is_blank(std::string_view value) { return text::trim(value).empty(); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

using ItemResult = Result<ManifestEntry, ManifestError>;

// The order of the checks decides which error is reported: kind, duplicate, version, license,
// source URL present, file name, digest, then URL form. The item's strings are moved out, so the
// item is spent after this call.
ItemResult check_item(RawManifestItem& item, std::size_t index, std::string_view expected_target,
                      const TargetTable& table, std::unordered_set<BinaryKind>& seen_kinds) {
  const auto kind = sidecar_kind_from_name(item.kind);
  if (!kind) return fail(ManifestError{ManifestError::UnknownKind{index, std::move(item.kind)}});
  // The kind is recorded before its other fields are checked; the second use of a kind fails here,
  // and the error carries the kind but no index.
  if (!seen_kinds.insert(*kind).second) return fail(ManifestError{ManifestError::DuplicateKind{*kind}});
  if (is_blank(item.version)) return fail(ManifestError{ManifestError::EmptyField{index, ManifestField::Version}});
  if (is_blank(item.license)) return fail(ManifestError{ManifestError::EmptyField{index, ManifestField::License}});
  if (is_blank(item.source_url)) {
    return fail(ManifestError{ManifestError::EmptyField{index, ManifestField::SourceUrl}});
  }
  // The expected target has passed the table already, so the name can be formed.
  std::string expected_name = std::move(sidecar_file_name(*kind, expected_target, table)).value();
  // The file name must equal the table-derived name byte for byte; no case folding or path
  // handling is done.
  if (item.file_name != expected_name) {
    return fail(ManifestError{
        ManifestError::InvalidFileName{index, *kind, std::move(item.file_name), std::move(expected_name)}});
  }
  auto digest = normalize_sha256(item.sha256);
  if (!digest) return fail(ManifestError{ManifestError::InvalidSha256{index}});
  if (!is_https_source_url(item.source_url)) return fail(ManifestError{ManifestError::InvalidSourceUrl{index}});
  return ManifestEntry{std::move(item.version), std::move(expected_name),   std::move(*digest),
                       std::move(item.license), std::move(item.source_url), *kind};
}

}  // namespace

std::string_view target_source_name(TargetSource source) {
  return source == TargetSource::ExpectedTarget ? "expected_target" : "manifest target";
}

// SourceUrl breaks out to the shared return, which also answers for any value outside the enum.
std::string_view manifest_field_name(ManifestField field) {
  switch (field) {
    case ManifestField::Version:
      return "version";
    case ManifestField::License:
      return "license";
    case ManifestField::SourceUrl:
      break;
  }
  return "sourceUrl";
}

std::string ManifestError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidJson& e) {
            return "invalid binary manifest JSON at line " + decimal(e.line) + ", column " + decimal(e.column);
          },
          [](const UnsupportedTarget& e) {
            return "unsupported " + std::string(target_source_name(e.source)) + " " + quoted(e.target) + "; only " +
                   std::string(e.allowed_targets) + " targets are allowed";
          },
          [](const TargetMismatch& e) {
            return "manifest target " + quoted(e.manifest_target) + " does not match expected target " +
                   quoted(e.expected_target);
          },
          [](const UnsupportedSchemaVersion& e) {
            return "unsupported manifest schemaVersion " + decimal(e.version) + "; expected 1";
          },
          [](const UnknownKind& e) {
            return "binary item " + decimal(e.index) + " has unknown kind " + quoted(e.kind);
          },
          [](const DuplicateKind& e) { return "binary manifest contains duplicate kind " + quoted(wire_name(e.kind)); },
          [](const EmptyField& e) {
            return "binary item " + decimal(e.index) + " has empty " + std::string(manifest_field_name(e.field));
          },
          [](const InvalidSha256& e) {
            return "binary item " + decimal(e.index) + " has invalid sha256; expected 64 hexadecimal characters";
          },
          [](const InvalidFileName& e) {
            return "binary item " + decimal(e.index) + " (" + std::string(wire_name(e.kind)) +
                   ") has invalid fileName " + quoted(e.file_name) + "; expected " + quoted(e.expected);
          },
          [](const InvalidSourceUrl& e) {
            return "binary item " + decimal(e.index) + " has invalid sourceUrl; an https URL is required";
          },
      },
      reason);
}

// The length is checked first. Every digit is then checked, and upper-case letters are lowered, so
// "AB12…" becomes "ab12…".
std::optional<std::string> normalize_sha256(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string digest(text);
  for (char& c : digest) {
    if (!is_hex_digit(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return digest;
}

Result<BinaryManifest, ManifestError> parse_binary_manifest(std::string_view json, std::string_view expected_target,
                                                            const TargetTable& table) {
  // The expected target is checked before the JSON is read, so a bad expected target is reported
  // even when the text is malformed.
  if (!table.accepts(expected_target)) {
    return fail(ManifestError{ManifestError::UnsupportedTarget{std::string(expected_target),
                                                               TargetSource::ExpectedTarget, table.allowed_targets}});
  }
  auto raw = read_raw_manifest(json);
  if (!raw) return fail(ManifestError{raw.error()});
  // The manifest's own target must both be allowed by the table and equal the expected target.
  // Both are checked, so an unlisted target reports UnsupportedTarget, not TargetMismatch.
  if (!table.accepts(raw->target)) {
    return fail(ManifestError{
        ManifestError::UnsupportedTarget{std::move(raw->target), TargetSource::ManifestTarget, table.allowed_targets}});
  }
  if (raw->target != expected_target) {
    return fail(ManifestError{ManifestError::TargetMismatch{std::move(raw->target), std::string(expected_target)}});
  }
  if (raw->schema_version != 1) {
    return fail(ManifestError{ManifestError::UnsupportedSchemaVersion{raw->schema_version}});
  }

  // An empty binaries list passes and gives a manifest with no entries. seen_kinds is shared
  // across all items to catch duplicates.
  BinaryManifest manifest{std::string(expected_target), {}, 1};
  std::unordered_set<BinaryKind> seen_kinds;
  for (std::size_t index = 0; index < raw->binaries.size(); ++index) {
    auto entry = check_item(raw->binaries[index], index, expected_target, table, seen_kinds);
    if (!entry) return fail(std::move(entry).error());
    manifest.entries.push_back(std::move(entry).value());
  }
  return manifest;
}

}  // namespace tesmar::binaries
