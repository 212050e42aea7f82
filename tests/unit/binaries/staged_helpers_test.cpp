/*
 * Checks the helper programs staged at build time against the embedded binary manifest. The
 * manifest must parse for the current target and list yt-dlp, ffmpeg and ffprobe first. Each
 * staged helper must resolve to its expected file name and exit 0 on a version query, and node
 * must resolve only when its file is present. One appended byte in a copied helper must make its
 * next resolution fail with a SHA-256 mismatch, and plain resolve_sidecar must look beside the
 * test executable. Every test reads kStagedDir; only the alteration test writes, and only to its
 * own temporary copy.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "binaries/sidecar.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tesmar::binaries {
namespace {

namespace fs = std::filesystem;

// Set by a compile definition; all tests but the last resolve against this directory rather than
// beside the test binary.
const fs::path kStagedDir = TESMAR_STAGED_HELPERS_DIR;

TEST(StagedHelpers, BuiltInManifestIsValidForThisBuildsTarget) {
  const auto manifest = parse_binary_manifest(embedded_binary_manifest, CURRENT_TARGET);
  ASSERT_TRUE(manifest) << manifest.error().message();
  // The order checked below is the manifest's own order, so reordering the embedded manifest fails
  // this test even if all three are present.
  ASSERT_GE(manifest->entries.size(), 3u);
  EXPECT_EQ(manifest->entries[0].kind, BinaryKind::YtDlp);
  EXPECT_EQ(manifest->entries[1].kind, BinaryKind::Ffmpeg);
  EXPECT_EQ(manifest->entries[2].kind, BinaryKind::Ffprobe);
}

TEST(StagedHelpers, RealHelpersResolveThroughTheBuiltInManifestAndRun) {
  for (const auto kind : {BinaryKind::YtDlp, BinaryKind::Ffmpeg, BinaryKind::Ffprobe}) {
    auto resolved = resolve_sidecar_in(kind, kStagedDir, embedded_binary_manifest);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, kStagedDir / sidecar_file_name(kind, CURRENT_TARGET).value());

    platform::ProcessCommand command;
    command.program = *resolved;
    // yt-dlp takes a double-dash version flag, ffmpeg and ffprobe a single-dash one; exit code 0
    // is the only success sign, with stderr shown on failure.
    command.args = {kind == BinaryKind::YtDlp ? "--version" : "-version"};
    auto ran = platform::run_process_output(command);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << wire_name(kind) << ": " << ran->stderr_bytes;
  }
}

TEST(StagedHelpers, NodeIsListedOnlyWhenStaged) {
  auto resolved = resolve_sidecar_in(BinaryKind::Node, kStagedDir, embedded_binary_manifest);
  // The branch taken depends on whether the build staged node, so the test checks whichever
  // outcome matches the staged directory.
  if (fs::exists(kStagedDir / sidecar_file_name(BinaryKind::Node, CURRENT_TARGET).value())) {
    EXPECT_TRUE(resolved) << resolved.error();
  } else {
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), "sidecar 清单未收录 node");
  }
}

TEST(StagedHelpers, AlteredStagedCopyFailsItsNextUse) {
  // A per-process name keeps parallel runs apart, and removing first clears anything left by an
  // earlier run that had the same pid.
  const fs::path copy = fs::temp_directory_path() / ("tesmar-staged-" + std::to_string(::getpid()));
  fs::remove_all(copy);
  fs::create_directories(copy);
  for (const auto kind : {BinaryKind::YtDlp, BinaryKind::Ffprobe}) {
    const auto name = sidecar_file_name(kind, CURRENT_TARGET).value();
    fs::copy_file(kStagedDir / name, copy / name);
  }
  const fs::path ffprobe = copy / sidecar_file_name(BinaryKind::Ffprobe, CURRENT_TARGET).value();
  // Shows that the unaltered copy verifies, so the later failure can only come from the appended
  // byte.
  ASSERT_TRUE(resolve_sidecar_in(BinaryKind::Ffprobe, copy, embedded_binary_manifest));
  {
    // One appended zero byte changes the file's SHA-256; the inner scope closes the stream so the
    // byte is on disk before resolving again.
    std::ofstream out(ffprobe, std::ios::binary | std::ios::app);
    out << '\0';
  }
  auto resolved = resolve_sidecar_in(BinaryKind::Ffprobe, copy, embedded_binary_manifest);
  const auto yt_dlp = resolve_sidecar_in(BinaryKind::YtDlp, copy, embedded_binary_manifest);
  // Cleanup comes before any assertion, so a failing ASSERT cannot leave the temporary directory
  // behind.
  fs::remove_all(copy);

  ASSERT_FALSE(resolved);
  const std::string prefix =
      "sidecar ffprobe 校验失败: no usable binary: updated candidate was not provided; "
      "bundled candidate '" +
      platform::path_to_text(ffprobe) + "': SHA-256 mismatch (expected ";
  // Only the prefix is compared because the expected and actual digests follow it.
  EXPECT_EQ(resolved.error().substr(0, prefix.size()), prefix);
  EXPECT_TRUE(yt_dlp) << "an untouched helper beside it still resolves";
}

TEST(StagedHelpers, ResolutionLooksBesideTheRunningExecutable) {
  const auto exe_dir = platform::current_exe_path().value().parent_path();
  auto resolved = resolve_sidecar(BinaryKind::YtDlp);
  // Holds only because helpers are staged in kStagedDir and not next to the test program, so the
  // bundled candidate beside the executable is missing.
  ASSERT_FALSE(resolved) << "no helper is staged beside the test program";
  EXPECT_EQ(resolved.error(),
            "sidecar yt-dlp 校验失败: no usable binary: updated candidate was not provided; bundled candidate '" +
                platform::path_to_text(exe_dir / sidecar_file_name(BinaryKind::YtDlp, CURRENT_TARGET).value()) +
                "': file is missing");
}

}  // namespace
}  // namespace tesmar::binaries
