/*
 * Runs the test child with both streams piped, hands the pipes to spawn_output_readers and checks
 * what the returned LineReceiver yields. Lines end at LF with one preceding CR removed, and a
 * final unterminated line still arrives. Invalid UTF-8 becomes U+FFFD. A line longer than
 * kMaxOutputLineBytes is cut at the limit without splitting a character, and the rest is dropped
 * up to the next line feed. Readers wait for a slow receiver instead of dropping lines, and memory
 * stays bounded however long a line runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "platform/process.h"
#include "support/resident_memory.h"
#include "support/test_child.h"
#include "tasks/output_readers.h"

namespace tesmar::tasks {
namespace {

// Lines collected per stream, in arrival order.
struct Lines {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Runs the test child with both streams piped into the readers and collects every line.
Lines read_child(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = testing::test_child_path();
  command.args = std::move(args);
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto child = platform::spawn_process(command);
  // EXPECT because gtest's ASSERT only works in functions returning void.
  EXPECT_TRUE(child) << child.error();
  LineReceiver receiver = spawn_output_readers(child->take_stdout(), child->take_stderr());
  Lines lines;
  // The loop ends only once both readers have finished, so every line is in before the child is
  // waited for.
  while (auto line = receiver.receive()) {
    (line->stream == OutputStream::Stdout ? lines.out : lines.err).push_back(std::move(line->text));
  }
  // Waiting comes after draining because readers stop reading when the channel is full; the pipes
  // would then fill and the child would block.
  EXPECT_TRUE(child->wait());
  return lines;
}

// A long line as its length and its last bytes, so that a failure does not print megabytes.
std::string summary(const std::string& line) {
  // For "abc" this gives "3 bytes ending in \"abc\""; min keeps substr in range for lines shorter
  // than eight bytes.
  return std::to_string(line.size()) + " bytes ending in \"" +
         line.substr(line.size() - std::min<std::size_t>(line.size(), 8)) + "\"";
}

struct LineEndCase {
  const char* name;
  const char* hex;
  std::vector<std::string> lines;
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class ReaderLineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ReaderLineEnds, SplitsTheStreamIntoLines) {
  // The same bytes through each stream must split the same way.
  EXPECT_EQ(read_child({"outhex", GetParam().hex}).out, GetParam().lines);
  EXPECT_EQ(read_child({"errhex", GetParam().hex}).err, GetParam().lines);
}

// The naming lambda uses each case name as the test's suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderLineEnds,
                         ::testing::Values(LineEndCase{"CarriageReturnLineFeedIsRemoved", "6162630d0a", {"abc"}},
                                           LineEndCase{"InnerCarriageReturnStays", "610d620a", {"a\rb"}},
                                           LineEndCase{"OnlyOneCarriageReturnIsRemoved", "610d0d0a", {"a\r"}},
                                           LineEndCase{"LastLineWithoutLineFeed", "616263", {"abc"}},
                                           LineEndCase{"FinalCarriageReturnWithoutLineFeedStays", "610d", {"a\r"}},
                                           LineEndCase{"LoneLineFeedIsAnEmptyLine", "0a", {""}},
                                           LineEndCase{"SeveralLinesInOneWrite", "610a0a620d0a63", {"a", "", "b", "c"}},
                                           LineEndCase{"Utf8Text", "e8a786e9a2910a", {"视频"}},
                                           LineEndCase{"NothingWritten", "", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputReaders, BytesThatAreNotUtf8BecomeReplacementCharactersAndTheStreamGoesOn) {
  // A Latin-1 tag ("été"), a truncated sequence at the line's end, then ordinary lines.
  const auto lines = read_child({"outln", "before", "outhex", "e974e90a", "outhex", "61e282", "outhex", "0a", "errhex",
                                 "ff0d0a", "outln", "after", "errln", "e1"});
  // A line is built across separate writes: the "0a" write ends the line begun by "61e282". The
  // truncated sequence at the end becomes one replacement character.
  EXPECT_EQ(lines.out, (std::vector<std::string>{"before", "\xEF\xBF\xBDt\xEF\xBF\xBD", "a\xEF\xBF\xBD", "after"}));
  // The CR is removed after the invalid byte is replaced. errln writes its argument as text, so
  // "e1" arrives unchanged.
  EXPECT_EQ(lines.err, (std::vector<std::string>{"\xEF\xBF\xBD", "e1"}));
}

TEST(OutputReaders, InvalidBytesInALastLineWithoutLineFeedAreReplacedToo) {
  // Replacement also runs when the stream ends without a line feed.
  EXPECT_EQ(read_child({"outhex", "61c3"}).out, std::vector<std::string>{"a\xEF\xBF\xBD"});
}

TEST(OutputReaders, EveryLineOfAFloodArrivesInOrderWhileTheWaiterIsBehind) {
  // Far more output than the channel holds, and a waiter that starts late: the readers wait for it.
  platform::ProcessCommand command;
  command.program = testing::test_child_path();
  command.args = {"lines", "300000"};
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto child = platform::spawn_process(command);
  ASSERT_TRUE(child) << child.error();
  LineReceiver receiver = spawn_output_readers(child->take_stdout(), child->take_stderr());
  // The delay lets the readers fill the channel and block before anything is received.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::size_t expected = 0;
  while (const OutputLine* line = receiver.receive()) {
    // ASSERT stops at the first mismatch rather than reporting every later line.
    ASSERT_EQ(line->text, std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(expected, 300000u);
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(OutputReaders, AFiveMegabyteLineArrivesAsOneLineOfItsFirstMebibyteAndTheNextLineFollows) {
  // The 9000-byte stderr line is under the limit and arrives whole, while the stdout line is cut.
  const auto lines = read_child({"big", "5000000", "outln", "tail", "bigerr", "9000"});
  ASSERT_EQ(lines.out.size(), 2u);
  // Comparing summaries first gives a readable failure; find_first_not_of then checks the content.
  EXPECT_EQ(summary(lines.out[0]), summary(std::string(kMaxOutputLineBytes, 'x')));
  EXPECT_EQ(lines.out[0].find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(lines.out[1], "tail");
  ASSERT_EQ(lines.err.size(), 1u);
  EXPECT_EQ(lines.err[0], std::string(9000, 'e'));
}

// A line of `filler` 'f' bytes, then `rest` (hex), then the line "next".
struct LineLimitCase {
  const char* name;
  std::size_t filler;
  const char* rest;
  std::string line;
};

void PrintTo(const LineLimitCase& c, std::ostream* os) { *os << c.name; }

class ReaderLineLimit : public ::testing::TestWithParam<LineLimitCase> {};

TEST_P(ReaderLineLimit, KeepsAtMostOneMebibyteOfALine) {
  const auto lines =
      read_child({"flood", std::to_string(GetParam().filler), "outhex", GetParam().rest, "outln", "next"});
  ASSERT_EQ(lines.out.size(), 2u);
  EXPECT_EQ(summary(lines.out[0]), summary(GetParam().line));
  // EXPECT_TRUE on == avoids printing megabyte strings on failure; the summary check above shows
  // the difference.
  EXPECT_TRUE(lines.out[0] == GetParam().line);
  EXPECT_EQ(lines.out[1], "next");
}

// A line of exactly the limit, which is the expected result of every overlong 'f' line.
const std::string kFullLine(kMaxOutputLineBytes, 'f');

// The cases put the limit against line ends, an extra byte, a multibyte character straddling or
// ending at the limit, and a replacement that would overshoot it. In every case the cut line is
// followed by "next".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderLineLimit,
    ::testing::Values(LineLimitCase{"ALineOfExactlyTheLimitIsWhole", kMaxOutputLineBytes, "0a", kFullLine},
                      LineLimitCase{"ItsLineEndIsNotCounted", kMaxOutputLineBytes, "0d0a", kFullLine},
                      LineLimitCase{"OneByteMoreIsDropped", kMaxOutputLineBytes, "670a", kFullLine},
                      LineLimitCase{"ACharacterAcrossTheLimitIsDroppedWhole", kMaxOutputLineBytes - 1, "e8a7860a",
                                    std::string(kMaxOutputLineBytes - 1, 'f')},
                      LineLimitCase{"ACharacterEndingAtTheLimitStays", kMaxOutputLineBytes - 3, "e8a7860a",
                                    std::string(kMaxOutputLineBytes - 3, 'f') + "视"},
                      LineLimitCase{"AReplacedByteThatWouldEndBeyondTheLimitIsDropped", kMaxOutputLineBytes - 1, "ff0a",
                                    std::string(kMaxOutputLineBytes - 1, 'f')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputReaders, OutputWithoutLineFeedsCostsAFixedAmountOfMemoryHoweverLongItRuns) {
  // 200 MB without a line feed, then a line: held whole, the first would take 200 MB and more.
  const std::uint64_t before = testing::peak_resident_kib();
  const auto lines = read_child({"flood", "200000000", "outhex", "0a", "outln", "after the flood"});
  const std::uint64_t after = testing::peak_resident_kib();
  std::cout << "peak resident memory: " << before << " KiB before, " << after << " KiB after 200 MB in one line\n";
  RecordProperty("peak_rss_kib_before", std::to_string(before));
  RecordProperty("peak_rss_kib_after", std::to_string(after));
  // The bound is checked only when testing::kResidentMemoryTellsTheTruth is set; the figures are
  // printed and recorded either way.
  if (testing::kResidentMemoryTellsTheTruth) {
    // 16 << 10 is 16384 KiB, i.e. 16 MiB of growth allowed against 200 MB of output.
    EXPECT_LT(after - before, std::uint64_t{16} << 10);
  }
  ASSERT_EQ(lines.out.size(), 2u);
  EXPECT_EQ(summary(lines.out[0]), summary(kFullLine));
  EXPECT_TRUE(lines.out[0] == kFullLine);
  EXPECT_EQ(lines.out[1], "after the flood");
}

TEST(OutputReaders, AStreamThatEndsInsideAnOverlongLineDeliversItsFirstMebibyte) {
  // 3,000,000 bytes with no line feed before the stream ends still yield one line cut at the
  // limit.
  const auto lines = read_child({"flood", "3000000"});
  ASSERT_EQ(lines.out.size(), 1u);
  EXPECT_EQ(summary(lines.out[0]), summary(kFullLine));
  EXPECT_TRUE(lines.out[0] == kFullLine);
}

TEST(OutputReaders, WithoutPipesTheChannelIsClosedAtOnce) {
  // With no pipes there is nothing to read, so the channel is closed before the first receive.
  LineReceiver receiver = spawn_output_readers(std::nullopt, std::nullopt);
  EXPECT_FALSE(receiver.receive());
}

}  // namespace
}  // namespace tesmar::tasks
