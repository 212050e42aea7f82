/*
 * Checks CopyProcess, a child process that copies one descriptor's file into another up to a byte
 * limit and reports over a pipe. copy_to_end drives it the way its watcher does. It starts the
 * child with the source and a newly created copy, polls the report descriptor and calls listen
 * until the child says it has ended. It keeps the last outcome and whether progress was heard,
 * then reaps the child with waitpid. The tests cover a full copy, each refusal, and the
 * descriptors the child holds.
 */
#include "platform/copy_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scoped_test_env.h"

namespace tesmar::platform {
namespace {

namespace fs = std::filesystem;

// Reads in binary; a missing file gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a copy to its end as its watcher does: listens until the child says nothing more, then
// reaps it. How it ended, and whether it told of progress.
struct Ended {
  CopyOutcome outcome{CopyStep::Ended, 0};
  bool progressed = false;
};

Ended copy_to_end(int from, const fs::path& copy, std::uint64_t max_bytes) {
  // O_EXCL makes each copy a new file. The test's own descriptor is closed right after start,
  // whether start succeeded or not.
  const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  auto started = CopyProcess::start(from, to, max_bytes);
  ::close(to);
  Ended ended;
  // A failed start leaves the default outcome (Ended, error 0) and progressed false.
  if (!started) return ended;
  for (;;) {
    pollfd ready{started->report_descriptor(), POLLIN, 0};
    ::poll(&ready, 1, 60'000);
    const auto heard = started->listen();
    ended.progressed = ended.progressed || heard.progressed;
    // Only a message that carries an outcome replaces it, so the last outcome heard stands.
    if (heard.outcome) ended.outcome = *heard.outcome;
    if (heard.ended) break;
  }
  ::waitpid(started->id(), nullptr, 0);
  return ended;
}

TEST(CopyProcess, CopiesTheFileFromItsStartWhateverTheDescriptorsPositionAndToldOfProgress) {
  testing::TempDir folder;
  std::string bytes;
  // Appends "0,1,2,..." until past 3 * 65536 + 7 bytes, so the file is larger than three times
  // 65536 bytes and not a multiple of it.
  for (int i = 0; bytes.size() < (std::size_t{3} << 16) + 7; ++i) bytes += std::to_string(i) + ",";
  std::ofstream(folder.path() / "package", std::ios::binary) << bytes;
  const int from = ::open((folder.path() / "package").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  // The source offset is moved to 1000, yet the copy must still begin at byte 0.
  ASSERT_EQ(::lseek(from, 1000, SEEK_SET), 1000);
  // The limit equals the file size, which is still allowed.
  const Ended ended = copy_to_end(from, folder.path() / "copy", bytes.size());
  ::close(from);
  EXPECT_EQ(ended.outcome.step, CopyStep::Done);
  EXPECT_TRUE(ended.progressed);
  EXPECT_EQ(read_all(folder.path() / "copy"), bytes);
}

TEST(CopyProcess, RefusesWhatIsNoRegularFileIsEmptyOrTooLargeAndNamesAFailedRead) {
  testing::TempDir folder;
  std::ofstream(folder.path() / "empty").close();
  std::ofstream(folder.path() / "four") << "four";
  const auto opened = [&](const char* name, int flags) {
    return ::open((folder.path() / name).c_str(), flags | O_CLOEXEC);
  };
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[1]);
  const struct {
    const char* name;
    int from;
    std::uint64_t max_bytes;
    CopyOutcome outcome;
  } cases[] = {
      {"a pipe", ends[0], 100, {CopyStep::NotRegular, 0}},
      {"a device", ::open("/dev/zero", O_RDONLY | O_CLOEXEC), 100, {CopyStep::NotRegular, 0}},
      {"a folder", ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 100, {CopyStep::NotRegular, 0}},
      {"an empty file", opened("empty", O_RDONLY), 100, {CopyStep::Empty, 0}},
      {"one byte too large", opened("four", O_RDONLY), 3, {CopyStep::TooLarge, 0}},
      {"exactly as large as allowed", opened("four", O_RDONLY), 4, {CopyStep::Done, 0}},
      {"open for writing only", opened("four", O_WRONLY), 100, {CopyStep::Read, EBADF}},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks that each descriptor in the table opened before it is used.
    ASSERT_GE(c.from, 0);
    const Ended ended = copy_to_end(c.from, folder.path() / ("copy-" + std::to_string(made++)), c.max_bytes);
    ::close(c.from);
    EXPECT_EQ(ended.outcome.step, c.outcome.step);
    EXPECT_EQ(ended.outcome.error, c.outcome.error);
  }
}

// While it copies (here: while it waits to write more into a pipe nobody reads), it holds only the
// standard three, the file, the copy and its report pipe: nothing else of this process's.
TEST(CopyProcess, HoldsNothingOfThisProcessButWhatItCopies) {
  testing::TempDir folder;
  std::ofstream(folder.path() / "package", std::ios::binary) << std::string(std::size_t{1} << 20, 'x');
  // Opened without O_CLOEXEC, so the descriptor survives exec unless the child closes it. The
  // check at the end shows it is gone.
  const int stray = ::open("/dev/null", O_RDONLY);
  const int from = ::open((folder.path() / "package").c_str(), O_RDONLY | O_CLOEXEC);
  int unread[2];
  ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
  // 1 MiB is written into a pipe that is never read, so the child stays blocked while its
  // descriptors are counted.
  auto started = CopyProcess::start(from, unread[1], std::uint64_t{1} << 20);
  ASSERT_TRUE(started) << started.error();
  // The pipe fills with its first pieces; then it waits.
  std::size_t held = 0;
  // Counts entries in /proc/<pid>/fd every 10 ms, up to 6000 tries (about a minute), until the
  // count reaches six.
  for (int tries = 0; tries < 6000 && held != 6; ++tries) {
    held = static_cast<std::size_t>(std::distance(
        fs::directory_iterator("/proc/" + std::to_string(started->id()) + "/fd"), fs::directory_iterator()));
    if (held != 6) ::usleep(10'000);
  }
  EXPECT_EQ(held, 6u);
  // The source keeps its descriptor number in the child, while the stray descriptor's number is
  // absent there.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(started->id()) + "/fd/" + std::to_string(from)));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(started->id()) + "/fd/" + std::to_string(stray)));
  // Ends the blocked child and reaps it before the descriptors are closed.
  started->kill();
  ::waitpid(started->id(), nullptr, 0);
  for (const int fd : {stray, from, unread[0], unread[1]}) ::close(fd);
}

}  // namespace
}  // namespace tesmar::platform
