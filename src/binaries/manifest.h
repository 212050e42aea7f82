#pragma once
// The helper manifest: which helper files the application may run, and their digests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "binaries/binary_kind.h"
#include "binaries/target_table.h"
#include "util/result.h"

namespace tesmar::binaries {

// The manifest text built into the executable (generated from the staged helpers).
extern const std::string_view embedded_binary_manifest;

struct ManifestEntry {
  std::string version;
  std::string file_name;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string license;
  std::string source_url;
  BinaryKind kind = BinaryKind::YtDlp;
};

struct BinaryManifest {
  std::string target;
  std::vector<ManifestEntry> entries;
  std::uint32_t schema_version = 1;
};

enum class TargetSource : std::uint8_t { ExpectedTarget = 0, ManifestTarget = 1 };
std::string_view target_source_name(TargetSource source);

enum class ManifestField : std::uint8_t { Version = 0, License = 1, SourceUrl = 2 };
std::string_view manifest_field_name(ManifestField field);

struct ManifestError {
  struct InvalidJson {
    std::size_t line = 0;
    std::size_t column = 0;
  };
  struct UnsupportedTarget {
    std::string target;
    TargetSource source = TargetSource::ExpectedTarget;
    std::string_view allowed_targets;  // the wording of the table that refused it
  };
  struct TargetMismatch {
    std::string manifest_target;
    std::string expected_target;
  };
  struct UnsupportedSchemaVersion {
    std::uint32_t version = 0;
  };
  struct UnknownKind {
    std::size_t index = 0;
    std::string kind;
  };
  struct DuplicateKind {
    BinaryKind kind = BinaryKind::YtDlp;
  };
  struct EmptyField {
    std::size_t index = 0;
    ManifestField field = ManifestField::Version;
  };
  struct InvalidSha256 {
    std::size_t index = 0;
  };
  struct InvalidFileName {
    std::size_t index = 0;
    BinaryKind kind = BinaryKind::YtDlp;
    std::string file_name;
    std::string expected;
  };
  struct InvalidSourceUrl {
    std::size_t index = 0;
  };

  std::variant<InvalidJson, UnsupportedTarget, TargetMismatch, UnsupportedSchemaVersion, UnknownKind, DuplicateKind,
               EmptyField, InvalidSha256, InvalidFileName, InvalidSourceUrl>
      reason;

  std::string message() const;
};

// Validates a manifest text for the expected target of the table. Pure; reads no file.
Result<BinaryManifest, ManifestError> parse_binary_manifest(std::string_view json, std::string_view expected_target,
                                                            const TargetTable& table = CURRENT_TARGET_TABLE);

// Exactly 64 ASCII hexadecimal digits, returned lowered; anything else gives nothing.
std::optional<std::string> normalize_sha256(std::string_view text);

}  // namespace tesmar::binaries
