/*
 * Checks the path helpers: finding the running executable, converting paths to and from text, and
 * choosing the local data and cache base folders. Each base folder comes from its XDG variable
 * when that is an absolute path, otherwise from HOME. With neither set there is no result. The
 * environment is changed through ScopedEnv, which restores it when the scope ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/scoped_test_env.h"

namespace tesmar::platform {
namespace {

TEST(Paths, ExecutablePathIsThisTestProgram) {
  auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  // The name of the test binary this runs in.
  EXPECT_EQ(exe->filename(), "platform_test");
  EXPECT_TRUE(std::filesystem::exists(*exe));
}

TEST(Paths, TextFormReplacesInvalidBytes) {
  // The literal is split so that b is not read as part of the \xFF hex escape. The invalid byte
  // 0xFF becomes U+FFFD and the rest is kept.
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/a\xFF"
                                               "b")),
            "/tmp/a\uFFFD"
            "b");
  // Non-ASCII UTF-8 survives the round trip unchanged.
  EXPECT_EQ(path_to_text(path_from_text("/tmp/视频.mp4")), "/tmp/视频.mp4");
}

TEST(Paths, LocalDataBaseFollowsXdgThenHome) {
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    testing::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(local_data_base_dir().value(), "/data/home");
  }
  {
    // A relative XDG_DATA_HOME is ignored, and the base falls back to HOME/.local/share.
    testing::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    testing::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(local_data_base_dir().value(), "/home/u/.local/share");
  }
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv home("HOME", std::nullopt);
    // With both variables unset there is no base folder.
    EXPECT_FALSE(local_data_base_dir());
  }
}

TEST(Paths, LocalCacheBaseFollowsXdgThenHome) {
  const struct {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> base;
  } cases[] = {
      {"/cache/home", "/home/u", "/cache/home"},
      {"relative/ignored", "/home/u", "/home/u/.cache"},
      {std::nullopt, "/home/u", "/home/u/.cache"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // nullopt unsets the variable. Both are restored at the end of each iteration, so cases do not
    // leak into each other.
    testing::ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    testing::ScopedEnv home("HOME", c.home);
    const auto base = local_cache_base_dir();
    // The message names the XDG value, or "(unset)".
    ASSERT_EQ(base.has_value(), c.base.has_value()) << c.xdg.value_or("(unset)");
    if (c.base) {
      EXPECT_EQ(base.value(), *c.base);
    }
  }
}

}  // namespace
}  // namespace tesmar::platform
