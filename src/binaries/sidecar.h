#pragma once
// Finding a helper program beside the executable and checking it before every use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "binaries/binary_kind.h"
#include "binaries/candidate.h"
#include "util/result.h"

namespace tesmar::binaries {

enum class CandidateRole : std::uint8_t { Updated = 0, Bundled = 1 };
std::string_view candidate_role_name(CandidateRole role);

// What became of the copy in the "binaries" sub-folder.
struct UpdatedAttempt {
  struct NotProvided {};
  struct Failed {
    std::filesystem::path path;
    CandidateFailure failure;
  };

  std::variant<NotProvided, Failed> reason;

  std::string message() const;
};

struct ResolvedBinary {
  std::filesystem::path path;
  std::string version;
  std::string sha256;
  BinarySource source = BinarySource::Bundled;
  // Absent when the updated copy was chosen.
  std::optional<UpdatedAttempt> updated_attempt;
};

struct SidecarError {
  struct RoleMismatch {
    CandidateRole role = CandidateRole::Updated;
    BinarySource source = BinarySource::Bundled;
  };
  struct NoUsableBinary {
    std::filesystem::path bundled_path;
    CandidateFailure bundled_failure;
    UpdatedAttempt updated;
  };

  std::variant<RoleMismatch, NoUsableBinary> reason;

  std::string message() const;
};

// The updated copy when it is given and intact, else the copy beside the executable.
Result<ResolvedBinary, SidecarError> choose_sidecar_candidate(const std::optional<BinaryCandidate>& updated,
                                                              const BinaryCandidate& bundled);

// The verified helper of `kind` for an executable in `exe_dir`, checked against the manifest
// text. The error is ready to show.
Result<std::filesystem::path> resolve_sidecar_in(BinaryKind kind, const std::filesystem::path& exe_dir,
                                                 std::string_view manifest_json);

// The verified helper of `kind` beside the running executable, checked against the built-in
// manifest. Hashes the whole file on every call. The error is ready to show.
Result<std::filesystem::path> resolve_sidecar(BinaryKind kind);

}  // namespace tesmar::binaries
