#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace tesmar::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(env_var(name)) { set(value); }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, ExecutablePathIsThisTestProgram) {
  auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "platform_test");
  EXPECT_TRUE(std::filesystem::exists(*exe));
}

TEST(Paths, TextFormReplacesInvalidBytes) {
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/a\xFF"
                                               "b")),
            "/tmp/a\uFFFD"
            "b");
  EXPECT_EQ(path_to_text(path_from_text("/tmp/视频.mp4")), "/tmp/视频.mp4");
}

TEST(Paths, LocalDataBaseFollowsXdgThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(local_data_base_dir().value(), "/data/home");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(local_data_base_dir().value(), "/home/u/.local/share");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(local_data_base_dir());
  }
}

}  // namespace
}  // namespace tesmar::platform
