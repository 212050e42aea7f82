/*
 * Exercises the line channel that make_line_channel builds. Senders can be cloned, and send
 * returns false once the receiver is gone. receive returns null only after every sender is gone
 * and the queue is empty. An optional capacity in bytes counts each line's text plus
 * kQueuedLineOverhead. It makes senders block until lines are taken, and a blocked sender is
 * released with failure when the receiver goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tasks/line_channel.h"

namespace tesmar::tasks {
namespace {

// Returns only when receive yields null, which needs every sender dropped first; otherwise it
// blocks.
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
  // The optional lets the clone be moved into a thread and the emptied shell then be reset.
  std::optional<LineSender> second(sender.clone());
  std::thread writer([first = std::move(sender)]() mutable {
    for (int i = 0; i < 1000; ++i) first.send({OutputStream::Stdout, std::to_string(i)});
  });
  std::thread late([second = std::move(*second)]() mutable { second.send({OutputStream::Stderr, "late"}); });
  // Destroying a moved-from sender must not count as a sender going; only the two in the threads
  // keep the channel open.
  second.reset();
  const auto texts = drain(receiver);
  writer.join();
  late.join();
  // 1000 lines from the writer plus the single late one.
  ASSERT_EQ(texts.size(), 1001u);
  std::vector<std::string> stdout_texts;
  for (const auto& text : texts) {
    if (text != "late") stdout_texts.push_back(text);
  }
  // The late line may land anywhere, but one sender's lines keep their order.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(stdout_texts[i], std::to_string(i));
}

TEST(LineChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_line_channel();
  { LineReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send({OutputStream::Stdout, "lost"}));
}

TEST(LineChannel, ASenderWaitsWhileTheQueuedLinesFillTheCapacity) {
  constexpr std::size_t kLineCost = 10 + kQueuedLineOverhead;
  auto [sender, receiver] = make_line_channel(4 * kLineCost);
  std::atomic<int> sent{0};
  std::thread writer([&sent, sender = std::move(sender)]() mutable {
    for (int i = 0; i < 100; ++i) {
      if (!sender.send(
              {OutputStream::Stdout, "line " + std::string(5 - std::to_string(i).size(), '0') + std::to_string(i)})) {
        return;
      }
      ++sent;
    }
  });
  // However long the receiver takes, no more than the capacity (and the line that reached it) waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(sent.load(), 5);
  const auto texts = drain(receiver);
  writer.join();
  ASSERT_EQ(texts.size(), 100u);
  EXPECT_EQ(texts.front(), "line 00000");
  EXPECT_EQ(texts.back(), "line 00099");
}

TEST(LineChannel, AWaitingSenderGivesUpWhenTheReceiverGoes) {
  // A one-byte capacity still takes the first line, so a line larger than the capacity is accepted
  // into an empty queue.
  auto [sender, receiver] = make_line_channel(1);
  ASSERT_TRUE(sender.send({OutputStream::Stdout, "fills the channel"}));
  std::atomic<bool> refused{false};
  std::thread writer([&refused, sender = std::move(sender)]() mutable {
    refused = !sender.send({OutputStream::Stdout, "waits"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  { LineReceiver gone = std::move(receiver); }
  writer.join();
  EXPECT_TRUE(refused);
}

TEST(LineChannel, LinesKeptByASenderArriveWhenItIsDropped) {
  auto [sender, receiver] = make_line_channel();
  // add keeps the line in the sender instead of queueing it, and it is delivered when the sender
  // is destroyed.
  sender.add(OutputStream::Stderr, "kept");
  { LineSender gone = std::move(sender); }
  const OutputLine* line = receiver.receive();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->stream, OutputStream::Stderr);
  EXPECT_EQ(line->text, "kept");
  EXPECT_EQ(receiver.receive(), nullptr);
}

}  // namespace
}  // namespace tesmar::tasks
