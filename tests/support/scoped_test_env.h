/*
 * Ties a temporary folder, an environment variable and the working folder to a C++ scope: each
 * constructor makes or changes the state and the destructor removes or restores it, so a test that
 * fails midway still leaves the process as it found it. Copying is deleted on each, so only one
 * object undoes a given change.
 */
#pragma once
// Test helpers: a temporary folder that goes away, an environment variable and the working folder
// that are put back.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tesmar::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a mutable
    // string and its data() is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "tesmar-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // A destructor must not throw, so removal errors are swallowed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Keeps nothing when the variable was unset, so the destructor unsets it again rather than
    // leaving it set to the test's value.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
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
  // Only the pointer is kept, so the name must outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

// The process's working folder, for the length of a test.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace tesmar::testing
