#include <gtest/gtest.h>

#include <thread>

#include "tasks/line_channel.h"

namespace tesmar::tasks {
namespace {

std::vector<std::string> drain(LineReceiver& receiver) {
  std::vector<std::string> texts;
  while (auto line = receiver.receive()) texts.push_back(line->text);
  return texts;
}

TEST(LineChannel, QueuedLinesAreReceivedInOrderBeforeClosed) {
  auto [sender, receiver] = make_line_channel();
  EXPECT_TRUE(sender.send({OutputStream::Stdout, "a"}));
  EXPECT_TRUE(sender.send({OutputStream::Stderr, "b"}));
  { LineSender gone = std::move(sender); }
  EXPECT_EQ(drain(receiver), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(receiver.receive());
}

TEST(LineChannel, ClosesOnlyWhenEverySendingEndIsGone) {
  auto [sender, receiver] = make_line_channel();
  std::optional<LineSender> second(sender.clone());
  std::thread writer([first = std::move(sender)]() mutable {
    for (int i = 0; i < 1000; ++i) first.send({OutputStream::Stdout, std::to_string(i)});
  });
  std::thread late([second = std::move(*second)]() mutable { second.send({OutputStream::Stderr, "late"}); });
  second.reset();
  const auto texts = drain(receiver);
  writer.join();
  late.join();
  ASSERT_EQ(texts.size(), 1001u);
  std::vector<std::string> stdout_texts;
  for (const auto& text : texts) {
    if (text != "late") stdout_texts.push_back(text);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(stdout_texts[i], std::to_string(i));
}

TEST(LineChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_line_channel();
  { LineReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send({OutputStream::Stdout, "lost"}));
}

}  // namespace
}  // namespace tesmar::tasks
