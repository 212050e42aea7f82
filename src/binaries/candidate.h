#pragma once
// One helper file to run, and the digest check it must pass first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "binaries/manifest.h"
#include "platform/os_error.h"
#include "util/result.h"

namespace tesmar::binaries {

enum class BinarySource : std::uint8_t { Bundled = 0, Updated = 1 };
std::string_view binary_source_name(BinarySource source);

struct BinaryCandidate {
  std::filesystem::path path;
  std::string version;
  std::string sha256;  // expected: 64 lower-case hexadecimal digits
  BinarySource source = BinarySource::Bundled;
};

struct CandidateFailure {
  struct Missing {};
  struct Unreadable {
    platform::IoErrorKind kind = platform::IoErrorKind::Other;
  };
  struct Sha256Mismatch {
    std::string expected;
    std::string actual;
  };

  std::variant<Missing, Unreadable, Sha256Mismatch> reason;

  std::string message() const;
};

// The most that one read of a helper file asks for.
inline constexpr std::size_t SHA256_READ_CHUNK = 65536;

// The entry's file in `folder`, expecting the entry's digest.
BinaryCandidate make_binary_candidate(const ManifestEntry& entry, BinarySource source,
                                      const std::filesystem::path& folder);

// Hashes the whole file, every time, and compares with the expected digest. Only reads.
Result<void, CandidateFailure> verify_sha256(const BinaryCandidate& candidate);

}  // namespace tesmar::binaries
