// The staged yt-dlp: what the build packed, and how the download job starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binaries/sidecar.h"
#include "downloader/ytdlp_launch.h"
#include "platform/process.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The staged yt-dlp is looked for in the build's helper folder, under the file name
// sidecar_file_name gives for YtDlp on the current target.
const fs::path kStagedYtdlp =
    fs::path(TESMAR_STAGED_HELPERS_DIR) /
    binaries::sidecar_file_name(binaries::BinaryKind::YtDlp, binaries::CURRENT_TARGET).value();

// Runs a command to completion and returns its exit code with its captured stdout and stderr.
Result<platform::ProcessOutput> run(platform::ProcessCommand command) {
  return platform::run_process_output(std::move(command));
}

TEST(StagedYtdlp, StartsAsTheDownloadJobStartsItAndReportsTheVersionTheManifestLists) {
  const auto manifest =
      binaries::parse_binary_manifest(binaries::embedded_binary_manifest, binaries::CURRENT_TARGET).value();
  // The manifest's first entry must be yt-dlp, since its version is what the run's output is
  // compared with.
  ASSERT_FALSE(manifest.entries.empty());
  ASSERT_EQ(manifest.entries.front().kind, binaries::BinaryKind::YtDlp);

  // ytdlp_command builds the command used to start the helper. This run shows that it starts and
  // that --version prints the manifest's version followed by a newline.
  const auto ran = run(ytdlp_command(kStagedYtdlp, {"--version"}));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
  EXPECT_EQ(ran->stdout_bytes, manifest.entries.front().version + "\n");
}

// So that its digest covers all the code that runs: one zip application, the package whole.
TEST(StagedYtdlp, IsOneZipApplicationHoldingTheWholePackage) {
  std::ifstream file(kStagedYtdlp, std::ios::binary);
  std::string first_line;
  std::getline(file, first_line);
  EXPECT_EQ(first_line, "#!/usr/bin/env python3");

  platform::ProcessCommand list;
  // The listing uses the same interpreter in isolated mode (-I) and prints one archive member name
  // per line.
  list.program = TESMAR_YTDLP_INTERPRETER;
  list.args = {"-I", "-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
               kStagedYtdlp.string()};
  const auto listed = run(std::move(list));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->exit_code, 0) << listed->stderr_bytes;
  std::vector<std::string> entries;
  std::istringstream lines(listed->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    // __main__.py is the zip application's entry point and the only member allowed outside
    // yt_dlp/.
    if (line != "__main__.py") entries.push_back(line);
  }
  EXPECT_THAT(entries, Contains("yt_dlp/__init__.py"));
  EXPECT_THAT(entries, Contains("yt_dlp/YoutubeDL.py"));
  EXPECT_THAT(entries, Contains("yt_dlp/extractor/lazy_extractors.py"));
  // The compiled YoutubeDL.pyc must be in the archive itself, because no __pycache__ entries are
  // allowed.
  EXPECT_THAT(entries, Contains("yt_dlp/YoutubeDL.pyc")) << "a start need not compile the package";
  EXPECT_THAT(entries, Each(StartsWith("yt_dlp/")));
  EXPECT_THAT(entries, Not(Contains(HasSubstr("__pycache__"))));
}

}  // namespace
}  // namespace tesmar::downloader
