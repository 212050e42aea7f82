#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "support/test_child.h"
#include "tasks/output_readers.h"

namespace tesmar::tasks {
namespace {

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
  EXPECT_TRUE(child) << child.error();
  LineReceiver receiver = spawn_output_readers(child->take_stdout(), child->take_stderr());
  Lines lines;
  while (auto line = receiver.receive()) {
    (line->stream == OutputStream::Stdout ? lines.out : lines.err).push_back(std::move(line->text));
  }
  EXPECT_TRUE(child->wait());
  return lines;
}

struct LineEndCase {
  const char* name;
  const char* hex;
  std::vector<std::string> lines;
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class ReaderLineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ReaderLineEnds, SplitsTheStreamIntoLines) {
  EXPECT_EQ(read_child({"outhex", GetParam().hex}).out, GetParam().lines);
  EXPECT_EQ(read_child({"errhex", GetParam().hex}).err, GetParam().lines);
}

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
  EXPECT_EQ(lines.out, (std::vector<std::string>{"before", "\xEF\xBF\xBDt\xEF\xBF\xBD", "a\xEF\xBF\xBD", "after"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"\xEF\xBF\xBD", "e1"}));
}

TEST(OutputReaders, InvalidBytesInALastLineWithoutLineFeedAreReplacedToo) {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::size_t expected = 0;
  while (const OutputLine* line = receiver.receive()) {
    ASSERT_EQ(line->text, std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(expected, 300000u);
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(OutputReaders, AMultiMegabyteLineArrivesWhole) {
  const auto lines = read_child({"big", "5000000", "outln", "tail", "bigerr", "9000"});
  ASSERT_EQ(lines.out.size(), 2u);
  EXPECT_EQ(lines.out[0], std::string(5000000, 'x'));
  EXPECT_EQ(lines.out[1], "tail");
  ASSERT_EQ(lines.err.size(), 1u);
  EXPECT_EQ(lines.err[0], std::string(9000, 'e'));
}

TEST(OutputReaders, WithoutPipesTheChannelIsClosedAtOnce) {
  LineReceiver receiver = spawn_output_readers(std::nullopt, std::nullopt);
  EXPECT_FALSE(receiver.receive());
}

}  // namespace
}  // namespace tesmar::tasks
