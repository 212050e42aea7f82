/*
 * Tests how a helper binary (sidecar) is found and verified. resolve_sidecar_in parses the
 * manifest for the build's target, finds the entry for a kind and hashes candidate files against
 * the entry's SHA-256. When a file stands beside the executable, it is the only candidate, in the
 * bundled role. Only when none does is the copy in the "binaries" sub-folder offered in the
 * updated role. choose_sidecar_candidate prefers a verified updated copy; otherwise it falls back
 * to the bundled one and keeps the updated failure. Failure messages name each candidate and its
 * reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "binaries/sidecar.h"
#include "platform/paths.h"
#include "support/file_modes_for_root.h"

namespace tesmar::binaries {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIntact = "abc";
// Every manifest entry expects this digest, and writing kIntact makes resolution succeed against
// it.
constexpr std::string_view kIntactDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kAltered = "abd";
constexpr std::string_view kAlteredDigest = "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";
// The actual digests that mismatch messages report for the altered, two-byte and empty contents.
constexpr std::string_view kTruncatedDigest = "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603";
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// value() expects the build's target to be in its own table.
std::string file_name_of(BinaryKind kind) { return sidecar_file_name(kind, CURRENT_TARGET).value(); }

// A manifest for this build's target listing yt-dlp, ffmpeg, ffprobe and node, each expecting
// the digest of "abc".
std::string test_manifest() {
  std::string items;
  // Only these four kinds are listed, so resolving any other kind gives the not-listed error.
  for (const auto kind : {BinaryKind::YtDlp, BinaryKind::Ffmpeg, BinaryKind::Ffprobe, BinaryKind::Node}) {
    if (!items.empty()) items += ",";
    items += R"({"kind": ")" + std::string(wire_name(kind)) + R"(", "version": "1", "fileName": ")" +
             file_name_of(kind) + R"(", "sha256": ")" + std::string(kIntactDigest) +
             R"(", "license": "MIT", "sourceUrl": "https://example.org"})";
  }
  return R"({"schemaVersion": 1, "target": ")" + std::string(CURRENT_TARGET) + R"(", "binaries": [)" + items + "]}";
}

// A temporary folder standing in for the executable's folder.
class SidecarLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folders of separate runs and tests apart; a folder
    // left from an earlier run is removed first.
    exe_dir_ = fs::temp_directory_path() / ("tesmar-sidecar-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(exe_dir_);
    fs::create_directories(exe_dir_ / "binaries");
  }
  void TearDown() override {
    std::error_code ignored;
    // One test removes all permissions from ffprobe's file, and restoring them lets remove_all
    // succeed. Errors are ignored because the file may not exist.
    fs::permissions(exe_dir_ / file_name_of(BinaryKind::Ffprobe), fs::perms::owner_all, ignored);
    fs::remove_all(exe_dir_, ignored);
  }

  fs::path beside(BinaryKind kind) const { return exe_dir_ / file_name_of(kind); }
  fs::path in_sub_folder(BinaryKind kind) const { return exe_dir_ / "binaries" / file_name_of(kind); }
  // Messages show paths as path_to_text renders them, so the expected messages are built with it
  // too.
  std::string text(const fs::path& path) const { return platform::path_to_text(path); }

  static void write(const fs::path& path, std::string_view bytes) {
    // Truncates and writes in binary mode, so an empty view leaves an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // Each call parses the manifest text anew and hashes the files as they are at that moment.
  Result<fs::path> resolve(BinaryKind kind) const { return resolve_sidecar_in(kind, exe_dir_, test_manifest()); }

  std::string resolve_error(BinaryKind kind) const {
    auto resolved = resolve(kind);
    // Turns success into a "resolved" text, so a single EXPECT_EQ compares either outcome.
    return resolved ? "resolved " + text(*resolved) : resolved.error();
  }

  std::string mismatch(std::string_view actual) const {
    // The expected digest is always kIntactDigest, because every manifest entry uses it.
    return "SHA-256 mismatch (expected " + std::string(kIntactDigest) + ", actual " + std::string(actual) + ")";
  }

  fs::path exe_dir_;
};

TEST_F(SidecarLookup, IntactHelperBesideTheExecutableIsReturnedAndTheSubFolderIgnored) {
  write(beside(BinaryKind::YtDlp), kIntact);
  write(in_sub_folder(BinaryKind::YtDlp), kAltered);
  auto resolved = resolve(BinaryKind::YtDlp);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, beside(BinaryKind::YtDlp));
}

TEST_F(SidecarLookup, AlteredHelperBesideTheExecutableFailsEvenWithAnIntactCopyInBinaries) {
  // A file beside the executable means the sub-folder copy is never offered, so its intact copy
  // cannot stand in for the altered one.
  write(beside(BinaryKind::Ffprobe), kAltered);
  write(in_sub_folder(BinaryKind::Ffprobe), kIntact);
  EXPECT_EQ(resolve_error(BinaryKind::Ffprobe),
            "sidecar ffprobe 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
                text(beside(BinaryKind::Ffprobe)) + "': " + mismatch(kAlteredDigest));
}

TEST_F(SidecarLookup, IntactCopyInBinariesIsUsedWhenNoneIsBesideTheExecutable) {
  write(in_sub_folder(BinaryKind::Ffmpeg), kIntact);
  auto resolved = resolve(BinaryKind::Ffmpeg);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, in_sub_folder(BinaryKind::Ffmpeg));
}

TEST_F(SidecarLookup, AlteredCopyInBinariesIsNamedBesideTheMissingHelper) {
  // With nothing beside the executable, the sub-folder copy is tried as the updated candidate.
  // Both failures are reported, updated first.
  write(in_sub_folder(BinaryKind::Ffmpeg), kAltered);
  EXPECT_EQ(resolve_error(BinaryKind::Ffmpeg), "sidecar ffmpeg 校验失败: no usable binary: updated candidate '" +
                                                   text(in_sub_folder(BinaryKind::Ffmpeg)) +
                                                   "': " + mismatch(kAlteredDigest) + "; bundled candidate '" +
                                                   text(beside(BinaryKind::Ffmpeg)) + "': file is missing");
}

TEST_F(SidecarLookup, MissingHelperIsReportedAsMissing) {
  EXPECT_EQ(resolve_error(BinaryKind::YtDlp),
            "sidecar yt-dlp 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
                text(beside(BinaryKind::YtDlp)) + "': file is missing");
}

TEST_F(SidecarLookup, ReplacedTruncatedOrEmptyHelperFailsWithItsActualDigest) {
  const std::vector<std::pair<std::string_view, std::string_view>> contents = {
      {kAltered, kAlteredDigest}, {kIntact.substr(0, 2), kTruncatedDigest}, {"", kEmptyDigest}};
  for (const auto& [bytes, digest] : contents) {
    // Writing truncates, so each round replaces the previous content.
    write(beside(BinaryKind::Node), bytes);
    EXPECT_EQ(resolve_error(BinaryKind::Node),
              "sidecar node 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
                  text(beside(BinaryKind::Node)) + "': " + mismatch(digest));
  }
}

TEST_F(SidecarLookup, EveryUseHashesAgainSoAChangeIsCaughtAtTheNextUse) {
  write(beside(BinaryKind::YtDlp), kIntact);
  // No result is kept between calls: changing the file flips the outcome at once, and restoring it
  // flips it back.
  ASSERT_TRUE(resolve(BinaryKind::YtDlp));
  write(beside(BinaryKind::YtDlp), kAltered);
  EXPECT_FALSE(resolve(BinaryKind::YtDlp));
  write(beside(BinaryKind::YtDlp), kIntact);
  EXPECT_TRUE(resolve(BinaryKind::YtDlp));
}

TEST_F(SidecarLookup, FolderInPlaceOfTheHelperIsPassedOverByTheSearchAndUnreadableAsAFile) {
  // A folder in the helper's place is reported as unreadable when nothing else exists. The search
  // skips it, so once the sub-folder holds an intact copy, that copy is chosen.
  fs::create_directory(beside(BinaryKind::Ffmpeg));
  EXPECT_EQ(resolve_error(BinaryKind::Ffmpeg),
            "sidecar ffmpeg 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
                text(beside(BinaryKind::Ffmpeg)) + "': file is unreadable (IsADirectory)");

  write(in_sub_folder(BinaryKind::Ffmpeg), kIntact);
  auto resolved = resolve(BinaryKind::Ffmpeg);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, in_sub_folder(BinaryKind::Ffmpeg));
}

TEST_F(SidecarLookup, HelperThatCannotBeOpenedIsUnreadable) {
  const std::string prefix =
      "sidecar ffprobe 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
      text(beside(BinaryKind::Ffprobe)) + "': ";
  // A relative symlink pointing to its own name, so opening it loops.
  fs::create_symlink(file_name_of(BinaryKind::Ffprobe), beside(BinaryKind::Ffprobe));
  EXPECT_EQ(resolve_error(BinaryKind::Ffprobe), prefix + "file is unreadable (FilesystemLoop)");
}

TEST_F(SidecarLookup, HelperWithoutReadPermissionIsUnreadable) {
  // Kept alive for the whole test, from before the file modes change.
  const testing::FileModesBindRoot as_a_user;
  const std::string prefix =
      "sidecar ffprobe 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
      text(beside(BinaryKind::Ffprobe)) + "': ";
  write(beside(BinaryKind::Ffprobe), kIntact);
  fs::permissions(beside(BinaryKind::Ffprobe), fs::perms::none);
  EXPECT_EQ(resolve_error(BinaryKind::Ffprobe), prefix + "file is unreadable (PermissionDenied)");
}

TEST_F(SidecarLookup, KindsTheManifestDoesNotListAreRefusedByName) {
  // A kind missing from the manifest is refused before any path is tried, and its wire name
  // appears in the message.
  EXPECT_EQ(resolve_error(BinaryKind::GalleryDl), "sidecar 清单未收录 gallery-dl");
  EXPECT_EQ(resolve_error(BinaryKind::Aria2c), "sidecar 清单未收录 aria2c");
  EXPECT_EQ(resolve_error(BinaryKind::PotProvider), "sidecar 清单未收录 pot-provider");
}

TEST_F(SidecarLookup, InvalidManifestIsReportedBeforeAnyFileIsLookedAt) {
  // Schema version 2 with an empty list makes the parse error come back with a manifest prefix
  // before any candidate path is checked.
  const std::string manifest =
      R"({"schemaVersion": 2, "target": ")" + std::string(CURRENT_TARGET) + R"(", "binaries": []})";
  auto resolved = resolve_sidecar_in(BinaryKind::YtDlp, exe_dir_, manifest);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "sidecar 清单无效: unsupported manifest schemaVersion 2; expected 1");
}

TEST(SidecarChoice, RoleMismatchGuardsBothSlots) {
  // Roles are checked against each candidate's source. A bundled candidate in the updated slot, or
  // an updated one in the bundled slot, is refused with a message naming both. The path does not
  // exist, yet the role error is what comes back.
  const BinaryCandidate bundled{"/nowhere/a", "1", std::string(kIntactDigest), BinarySource::Bundled};
  BinaryCandidate updated = bundled;
  updated.source = BinarySource::Updated;

  auto wrong_updated = choose_sidecar_candidate(bundled, bundled);
  ASSERT_FALSE(wrong_updated);
  EXPECT_EQ(wrong_updated.error().message(), "candidate in updated role has source 'bundled'");

  auto wrong_bundled = choose_sidecar_candidate(std::nullopt, updated);
  ASSERT_FALSE(wrong_bundled);
  EXPECT_EQ(wrong_bundled.error().message(), "candidate in bundled role has source 'updated'");
}

TEST_F(SidecarLookup, ChosenCandidateKeepsWhatBecameOfTheUpdatedCopy) {
  write(beside(BinaryKind::YtDlp), kIntact);
  write(in_sub_folder(BinaryKind::YtDlp), kAltered);
  const BinaryCandidate bundled{beside(BinaryKind::YtDlp), "7", std::string(kIntactDigest), BinarySource::Bundled};
  const BinaryCandidate updated{in_sub_folder(BinaryKind::YtDlp), "7", std::string(kIntactDigest),
                                BinarySource::Updated};

  // The altered updated copy loses to the intact bundled one. Its failure is kept in
  // updated_attempt, so a caller can still report it.
  auto chosen = choose_sidecar_candidate(updated, bundled);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->source, BinarySource::Bundled);
  EXPECT_EQ(chosen->version, "7");
  ASSERT_TRUE(chosen->updated_attempt);
  EXPECT_EQ(chosen->updated_attempt->message(),
            "updated candidate '" + text(in_sub_folder(BinaryKind::YtDlp)) + "': " + mismatch(kAlteredDigest));

  write(in_sub_folder(BinaryKind::YtDlp), kIntact);
  // Once the updated copy hashes correctly, it is preferred and no failed attempt is kept.
  auto preferred = choose_sidecar_candidate(updated, bundled);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(preferred->source, BinarySource::Updated);
  EXPECT_EQ(preferred->path, in_sub_folder(BinaryKind::YtDlp));
  EXPECT_FALSE(preferred->updated_attempt);
}

TEST(SidecarCandidate, CandidateIsTheEntrysFileInTheFolder) {
  const ManifestEntry entry{"5.1", "ffmpeg-x", std::string(kIntactDigest), "L", "https://a", BinaryKind::Ffmpeg};
  // The candidate path is the folder joined with the entry's file name; version and digest come
  // from the entry, and the source is the one passed in.
  const auto candidate = make_binary_candidate(entry, BinarySource::Updated, "/opt/app");
  EXPECT_EQ(candidate.path, fs::path("/opt/app/ffmpeg-x"));
  EXPECT_EQ(candidate.version, "5.1");
  EXPECT_EQ(candidate.sha256, kIntactDigest);
  EXPECT_EQ(candidate.source, BinarySource::Updated);
}

TEST(SidecarCandidate, FileLargerThanOneReadIsHashedWhole) {
  const fs::path path = fs::temp_directory_path() / ("tesmar-sha-" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    // Two full read chunks plus one byte, so the hash must also take in a final partial read. The
    // all-zero expected digest cannot match, which makes the error report the actual digest of the
    // whole file.
    out << std::string(SHA256_READ_CHUNK * 2 + 1, 'a');
  }
  const BinaryCandidate candidate{path, "1", std::string(64, '0'), BinarySource::Bundled};
  auto verified = verify_sha256(candidate);
  // The file is removed before the assertions, so a failing ASSERT does not leave it behind.
  fs::remove(path);
  ASSERT_FALSE(verified);
  const auto* mismatch = std::get_if<CandidateFailure::Sha256Mismatch>(&verified.error().reason);
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->actual, "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73");
}

}  // namespace
}  // namespace tesmar::binaries
