#pragma once
// A program of the test build that a test stops at one point, so that the test can look at or
// change what the program works on meanwhile. Both ends: the program writes what it holds at to
// "held" in the folder a variable names, then waits until the test has opened and closed the named
// pipe "release" there for writing (tests/e2e/deb/deb_e2e.py is another test end, and
// stand_in_package_tool.sh another program end).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "support/scoped_test_env.h"

namespace tesmar::testing {

// The program's end: holds when `variable` names a folder, else goes straight on.
inline void hold_if_asked(const char* variable, const std::string& what) {
  const char* folder = std::getenv(variable);
  if (folder == nullptr) return;
  const std::filesystem::path held = std::filesystem::path(folder) / "held";
  std::ofstream(held.string() + ".part") << what;
  std::filesystem::rename(held.string() + ".part", held);
  // Opening a named pipe for reading waits for its writer.
  std::ifstream release(std::filesystem::path(folder) / "release");
}

// The test's end.
class HoldPoint {
 public:
  // In a folder of its own.
  HoldPoint() : own_(std::in_place), folder_(own_->path()) { ::mkfifo(release_.c_str(), 0600); }
  // At `folder`, which it makes and removes again: a program that is not the test's child finds it
  // by its name.
  explicit HoldPoint(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directory(folder_);
    ::mkfifo(release_.c_str(), 0600);
  }
  // A program still holding goes on, also when the test failed before it let it.
  ~HoldPoint() {
    const int fd = ::open(release_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    if (!own_) std::filesystem::remove_all(folder_, ignored);
  }
  HoldPoint(const HoldPoint&) = delete;
  HoldPoint& operator=(const HoldPoint&) = delete;

  // What the program is to be given in the variable.
  const std::filesystem::path& folder() const { return folder_; }

  // What the program holds at, once it holds; nothing when it ended first.
  std::optional<std::string> wait_until_held(platform::ChildProcess& program) const {
    return wait_until_held([&] { return runs(program); });
  }
  // The same for a program that `runs` tells about.
  std::optional<std::string> wait_until_held(const std::function<bool()>& runs) const {
    const std::filesystem::path held = folder_ / "held";
    for (;;) {
      if (std::filesystem::exists(held)) {
        std::ifstream in(held);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      if (!runs()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Lets the holding program go on, once it waits on the pipe; nothing when it has ended.
  void release(platform::ChildProcess& program) const {
    release([&] { return runs(program); });
  }
  void release(const std::function<bool()>& runs) const {
    for (;;) {
      const int fd = ::open(release_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      // No reader yet: the program has not come to the pipe.
      if (errno != ENXIO || !runs()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static bool runs(platform::ChildProcess& program) {
    auto ended = program.try_wait();
    return ended && !*ended;
  }

  std::optional<TempDir> own_;
  std::filesystem::path folder_;
  std::filesystem::path release_ = folder_ / "release";
};

}  // namespace tesmar::testing
