#pragma once
// A home and XDG folders of the test program's own for all its cases, and GSettings kept in
// memory: what the code under test or a library writes there (dconf's cache, a desktop's state)
// never reaches the home of whoever runs the tests. Registered once per program:
//   const auto* home = ::testing::AddGlobalTestEnvironment(new tesmar::testing::PrivateHome);

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/scoped_test_env.h"

namespace tesmar::testing {

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::filesystem::path& home = home_.path();
    std::filesystem::create_directory(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }

 private:
  TempDir home_;
};

}  // namespace tesmar::testing
