#pragma once
// Reads the manifest's JSON shape: the root record and its items, as objects or as arrays.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binaries/manifest.h"
#include "util/result.h"

namespace tesmar::binaries {

struct RawManifestItem {
  std::string kind;
  std::string version;
  std::string file_name;
  std::string sha256;
  std::string license;
  std::string source_url;
};

struct RawManifest {
  std::uint32_t schema_version = 0;
  std::string target;
  std::vector<RawManifestItem> binaries;
};

// Every key required, no unknown or repeated key, exact JSON types, nothing but JSON
// white space after the value. Any refusal is reported where the reader stood.
Result<RawManifest, ManifestError::InvalidJson> read_raw_manifest(std::string_view json);

}  // namespace tesmar::binaries
