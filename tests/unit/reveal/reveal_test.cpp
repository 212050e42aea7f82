/*
 * Tests how a path becomes a file URI and is handed to a folder opener. file_uri percent-escapes
 * space, double quote, newline, percent, hash, question mark and each byte of a non-ASCII
 * character, while apostrophes and a leading dash pass through unchanged. The fixture puts a fake
 * xdg-open alone on PATH and points the session bus at a missing socket, so reveal_path falls back
 * to that script. The script appends its argument count and first argument to a record file, which
 * opened() polls.
 */
#include "reveal/reveal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_manager.h"
#include "support/scoped_test_env.h"

namespace tesmar::reveal {
namespace {

TEST(FileUri, EveryByteThatCouldEndOrBendTheUriIsEscaped) {
  const struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/u/Downloads/clip.mp4", "file:///home/u/Downloads/clip.mp4"},
      {"/home/u/my videos/a b.mp4", "file:///home/u/my%20videos/a%20b.mp4"},
      {"/v/\"quoted\" 'single'.mp4", "file:///v/%22quoted%22%20'single'.mp4"},
      {"/v/line\nbreak.mp4", "file:///v/line%0Abreak.mp4"},
      {"/v/-leading-dash.mp4", "file:///v/-leading-dash.mp4"},
      {"/v/100%#1?.mp4", "file:///v/100%25%231%3F.mp4"},
      {"/v/视频.mp4", "file:///v/%E8%A7%86%E9%A2%91.mp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::file_uri(c.path), c.uri) << c.path;
  }
}

// Whitespace-only paths, including ideographic and no-break spaces, count as empty and get the
// same fixed error.
TEST(RevealPath, AnEmptyPathIsRefusedBeforeAnythingStarts) {
  for (const char* path : {"", "   ", "\n\t", "\u3000\u00a0"}) {
    const Status revealed = reveal_path(path, false);
    ASSERT_FALSE(revealed) << path;
    EXPECT_EQ(revealed.error(), "路径为空");
  }
}

// No session bus, so no file manager service: the folder goes to the opener found on PATH.
class RevealWithOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> \"$TESMAR_TEST_OPENED\"\n";
    script.close();
    chmod((bin.path() / "xdg-open").c_str(), 0755);
    std::filesystem::create_directories(files.path() / "my videos");
    std::ofstream(files.path() / "my videos" / "-clip.mp4") << "x";
  }

  // Rereads the whole record up to 200 times, 25 ms apart (about five seconds), because the opener
  // may write after reveal_path returns. If count is never reached it returns whatever lines
  // exist.
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    for (int tries = 0; tries < 200 && lines.size() < count; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream in(record);
      lines.clear();
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  testing::TempDir bin;
  testing::TempDir files;
  // Declared after files so its initializer can use files.path(), since members are built in
  // declaration order.
  std::filesystem::path record = files.path() / "opened";
  testing::ScopedEnv path{"PATH", bin.path().string()};
  testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tesmar-test-bus"};
  testing::ScopedEnv record_to{"TESMAR_TEST_OPENED", record.string()};
};

// Each call must pass exactly one argument. A file, present or missing, opens its folder. The
// folder itself opens with parent false, and its parent opens with parent true. Surrounding
// whitespace is trimmed.
TEST_F(RevealWithOpener, TheOpenerGetsTheFolderAsOneFileUri) {
  const std::string folder = (files.path() / "my videos").string();
  const std::string folder_uri = platform::file_uri(folder);
  const std::string files_uri = platform::file_uri(files.path());
  const struct Case {
    std::string path;
    bool parent;
    std::string opened;
  } cases[] = {
      {folder + "/-clip.mp4", false, "1:" + folder_uri},
      {folder + "/-clip.mp4", true, "1:" + folder_uri},
      {folder, false, "1:" + folder_uri},
      {folder, true, "1:" + files_uri},
      {folder + "/", true, "1:" + files_uri},
      {" \n" + folder + "\t", false, "1:" + folder_uri},
      {folder + "/gone.mp4", false, "1:" + folder_uri},
  };
  // The record file keeps every earlier call, so the expected lines accumulate.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const Status revealed = reveal_path(c.path, c.parent);
    EXPECT_TRUE(revealed) << c.path << (revealed ? "" : revealed.error());
    expected.push_back(c.opened);
    EXPECT_EQ(opened(expected.size()), expected) << c.path << " " << c.parent;
  }
}

// With no opener on PATH, the system's spawn error is shown after a fixed prefix.
TEST_F(RevealWithOpener, WithoutAnyWayToOpenItTheSystemsErrorIsShown) {
  std::filesystem::remove(bin.path() / "xdg-open");
  const Status revealed = reveal_path((files.path() / "my videos").string(), false);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error(), "无法打开资源管理器: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tesmar::reveal
