/*
 * Finds the helper file to run for a kind: it reads the embedded manifest for the current target,
 * locates the kind's entry, and verifies its candidates by SHA-256. A file of the helper's name in
 * the "binaries" sub-folder is tried first, as the updated candidate; the bundled file beside the
 * executable is the fallback. When the updated file fails, the failure is kept and reported with
 * the bundled result, or with the final error if the bundled file fails too.
 */
#include "binaries/sidecar.h"

#include <system_error>

#include "binaries/manifest.h"
#include "binaries/target_table.h"
#include "platform/paths.h"

namespace tesmar::binaries {
namespace {

constexpr std::string_view kSubFolder = "binaries";

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload turns any filesystem error into "not a regular file" instead of
  // throwing.
  return std::filesystem::is_regular_file(path, error);
}

// A file of the helper's name in the "binaries" sub-folder counts only when the executable's
// folder holds none.
std::optional<BinaryCandidate> find_updated_candidate(const ManifestEntry& entry, const BinaryCandidate& bundled,
                                                      const std::filesystem::path& exe_dir,
                                                      const std::string& file_name) {
  // The executable's folder is searched first. Its file has the same path as the bundled
  // candidate, so finding it there returns nothing and stops the search before the sub-folder.
  for (const auto& folder : {exe_dir, exe_dir / kSubFolder}) {
    const auto path = folder / file_name;
    if (!is_existing_file(path)) continue;
    if (path == bundled.path) return std::nullopt;
    // The updated file must match the same manifest digest and version as the bundled one.
    return BinaryCandidate{path, entry.version, entry.sha256, BinarySource::Updated};
  }
  return std::nullopt;
}

}  // namespace

std::string_view candidate_role_name(CandidateRole role) {
  return role == CandidateRole::Updated ? "updated" : "bundled";
}

std::string UpdatedAttempt::message() const {
  if (const auto* failed = std::get_if<Failed>(&reason)) {
    return "updated candidate '" + platform::path_to_text(failed->path) + "': " + failed->failure.message();
  }
  return "updated candidate was not provided";
}

std::string SidecarError::message() const {
  if (const auto* mismatch = std::get_if<RoleMismatch>(&reason)) {
    return "candidate in " + std::string(candidate_role_name(mismatch->role)) + " role has source '" +
           std::string(binary_source_name(mismatch->source)) + "'";
  }
  const auto& none = std::get<NoUsableBinary>(reason);
  return "no usable binary: " + none.updated.message() + "; bundled candidate '" +
         platform::path_to_text(none.bundled_path) + "': " + none.bundled_failure.message();
}

// The updated candidate is verified first and wins if it passes. Otherwise its failure is recorded
// and the bundled candidate is verified instead.
Result<ResolvedBinary, SidecarError> choose_sidecar_candidate(const std::optional<BinaryCandidate>& updated,
                                                              const BinaryCandidate& bundled) {
  UpdatedAttempt attempt{UpdatedAttempt::NotProvided{}};
  if (updated) {
    if (updated->source != BinarySource::Updated) {
      return fail(SidecarError{SidecarError::RoleMismatch{CandidateRole::Updated, BinarySource::Bundled}});
    }
    auto verified = verify_sha256(*updated);
    if (verified) return ResolvedBinary{updated->path, updated->version, updated->sha256, BinarySource::Updated, {}};
    attempt.reason = UpdatedAttempt::Failed{updated->path, std::move(verified).error()};
  }
  if (bundled.source != BinarySource::Bundled) {
    return fail(SidecarError{SidecarError::RoleMismatch{CandidateRole::Bundled, BinarySource::Updated}});
  }
  auto verified = verify_sha256(bundled);
  // When both fail, the error carries the bundled failure and the updated attempt together, so the
  // message names both.
  if (!verified) {
    return fail(
        SidecarError{SidecarError::NoUsableBinary{bundled.path, std::move(verified).error(), std::move(attempt)}});
  }
  // A bundled success still carries the attempt, so a caller can tell why an updated file was not
  // used.
  return ResolvedBinary{bundled.path, bundled.version, bundled.sha256, BinarySource::Bundled, std::move(attempt)};
}

Result<std::filesystem::path> resolve_sidecar_in(BinaryKind kind, const std::filesystem::path& exe_dir,
                                                 std::string_view manifest_json) {
  // The manifest is parsed again on every call, and a failure is returned as text that embeds the
  // manifest error.
  auto manifest = parse_binary_manifest(manifest_json, CURRENT_TARGET);
  if (!manifest) return fail("sidecar 清单无效: " + manifest.error().message());

  const ManifestEntry* entry = nullptr;
  // Parsing has refused duplicate kinds, so the first match is the only one.
  for (const auto& candidate : manifest->entries) {
    if (candidate.kind == kind) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return fail("sidecar 清单未收录 " + std::string(wire_name(kind)));

  const BinaryCandidate bundled = make_binary_candidate(*entry, BinarySource::Bundled, exe_dir);
  // Cannot fail: the manifest was accepted for this very target.
  const std::string file_name = std::move(sidecar_file_name(kind, CURRENT_TARGET)).value();
  const auto updated = find_updated_candidate(*entry, bundled, exe_dir, file_name);

  auto chosen = choose_sidecar_candidate(updated, bundled);
  if (!chosen) {
    return fail("sidecar " + std::string(wire_name(kind)) + " 校验失败: " + chosen.error().message());
  }
  return std::move(chosen->path);
}

// Resolves against the folder of the running executable, using the embedded manifest. Fails if
// that path or its parent folder cannot be found.
Result<std::filesystem::path> resolve_sidecar(BinaryKind kind) {
  constexpr std::string_view kNoExeDir = "无法确定程序目录，无法解析 sidecar";
  auto exe = platform::current_exe_path();
  if (!exe) return fail(std::string(kNoExeDir));
  const auto exe_dir = exe->parent_path();
  if (exe_dir.empty()) return fail(std::string(kNoExeDir));
  return resolve_sidecar_in(kind, exe_dir, embedded_binary_manifest);
}

}  // namespace tesmar::binaries
