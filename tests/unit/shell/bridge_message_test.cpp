/*
 * Tests read_bridge_message, which turns raw message text into either a BridgeCall or a refusal. A
 * BridgeCall holds the sender document, numeric id, command, payload and optional base64 bytes. A
 * refusal carries a reply address only when doc and id could be read. Oversize, too deep, broken
 * or command-less messages can therefore still be answered, while messages with no readable id are
 * dropped. Event name checks and the test for the application's own page URIs are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_message.h"
#include "shell/gtk/navigation_policy.h"
#include "shell/shell.h"

namespace tesmar::shell {
namespace {

// Unwraps the call, or records a failure with the refusal text and returns an empty call so the
// test can go on.
BridgeCall call_of(const std::variant<BridgeCall, RefusedBridgeMessage>& read) {
  const auto* call = std::get_if<BridgeCall>(&read);
  EXPECT_NE(call, nullptr) << std::get<RefusedBridgeMessage>(read).error;
  return call != nullptr ? *call : BridgeCall{};
}

// Counterpart of call_of for refusals.
RefusedBridgeMessage refusal_of(const std::variant<BridgeCall, RefusedBridgeMessage>& read) {
  const auto* refused = std::get_if<RefusedBridgeMessage>(&read);
  EXPECT_NE(refused, nullptr);
  return refused != nullptr ? *refused : RefusedBridgeMessage{};
}

// Depth opening brackets followed by as many closing ones, giving an array nested depth levels
// deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessage, ACallGivesItsSenderIdCommandAndArguments) {
  const auto call = call_of(read_bridge_message(R"({"doc":"d1","id":7,"cmd":"probe_media","payload":{"path":"/a"}})"));
  EXPECT_EQ(call.address.document, "d1");
  EXPECT_EQ(call.address.id, 7u);
  EXPECT_EQ(call.command, "probe_media");
  EXPECT_EQ(call.payload, nlohmann::json({{"path", "/a"}}));
  EXPECT_FALSE(call.bytes_base64);

  const auto bytes = call_of(read_bridge_message(R"({"doc":"d1","id":8,"cmd":"x","bytes":"AAE="})"));
  EXPECT_EQ(bytes.bytes_base64, "AAE=");
  // An absent payload reads as an empty object, not null.
  EXPECT_EQ(call_of(read_bridge_message(R"({"doc":"d1","id":9,"cmd":"x"})")).payload, nlohmann::json::object());
}

// Unpaired UTF-16 surrogate escapes decode to U+FFFD, while a valid pair decodes to one four-byte
// character. Of two high surrogates, only the first is replaced. An escaped backslash keeps the
// text literal.
TEST(BridgeMessage, LoneSurrogatesInTextsBecomeReplacementCharacters) {
  const struct {
    const char* escaped;
    std::string text;
  } cases[] = {
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(a\uDFFFb)",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\\ud800)", "\\ud800"},
      {R"(\u00e9\n)", "\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    const std::string message =
        R"({"doc":"d","id":1,"cmd":"probe_media","payload":{"path":")" + std::string(c.escaped) + R"("}})";
    EXPECT_EQ(call_of(read_bridge_message(message)).payload["path"], c.text) << c.escaped;
  }
}

TEST(BridgeMessage, MessagesBeyondTheLimitsAreAnsweredWhenTheirIdCanBeRead) {
  const std::string deep_payload = nested(kMaxBridgeMessageDepth + 1);
  // The payload text alone equals the byte limit, so the whole message exceeds it.
  const std::string huge_text(kMaxBridgeMessageBytes, 'x');
  const struct {
    const char* name;
    std::string message;
    const char* error;
  } cases[] = {
      {"deep", R"({"doc":"d","id":3,"cmd":"x","payload":)" + nested(200000) + "}",
       "bridge message is nested deeper than 128 levels"},
      {"one level too deep", R"({"doc":"d","id":3,"cmd":"x","payload":)" + deep_payload + "}",
       "bridge message is nested deeper than 128 levels"},
      {"large", R"({"doc":"d","id":3,"cmd":"x","payload":")" + huge_text + R"("})",
       "bridge message is larger than 4194304 bytes"},
      {"broken", R"({"doc":"d","id":3,"cmd":"x","payload":{)", "bridge message is not JSON: "},
      {"no command", R"({"doc":"d","id":3,"payload":{}})", "bridge message names no command"},
  };
  // Every refusal must still carry doc d and id 3, even for the 200000-level nesting and the
  // truncated text. The error only has to start with the expected words, since a parse error
  // appends details.
  for (const auto& c : cases) {
    const auto refused = refusal_of(read_bridge_message(c.message));
    ASSERT_TRUE(refused.reply_to) << c.name;
    EXPECT_EQ(refused.reply_to->document, "d") << c.name;
    EXPECT_EQ(refused.reply_to->id, 3u) << c.name;
    EXPECT_TRUE(refused.error.starts_with(c.error)) << c.name << ": " << refused.error;
  }
  // Just within the limits.
  const std::string deepest = nested(kMaxBridgeMessageDepth - 1);
  // kMaxBridgeMessageDepth - 1 levels inside the enclosing object reach exactly the limit and are
  // accepted. The one-too-deep case goes two levels past it.
  EXPECT_EQ(call_of(read_bridge_message(R"({"doc":"d","id":4,"cmd":"x","payload":)" + deepest + "}")).address.id, 4u);
}

// Empty or non-JSON text, a missing, negative or string id, a top-level array, and an id found
// only inside the payload all leave no reply address.
TEST(BridgeMessage, MessagesWithoutAReadableIdAreDropped) {
  for (const std::string& message :
       std::vector<std::string>{"", "[object Object]", R"({"doc":"d","cmd":"x"})", R"({"doc":"d","id":-1,"cmd":"x"})",
                                R"({"doc":"d","id":"1","cmd":"x"})", R"([{"id":1,"cmd":"x"}])",
                                R"({"payload":{"id":1},"cmd":"x"})", nested(300000)}) {
    EXPECT_FALSE(refusal_of(read_bridge_message(message)).reply_to) << message.substr(0, 40);
  }
}

// Only ASCII letters, digits and the marks -, /, : and _ pass. Spaces, control characters,
// non-ASCII letters, dots and quotes are refused.
TEST(EventNames, OnlyLettersDigitsAndFourMarksAreAllowed) {
  for (const char* name : {"task-event", "clipboard-url", "a/b:c_d", "X9"}) EXPECT_TRUE(check_event_name(name)) << name;
  for (const char* name : {"", " ", "task event", "task-event\n", "事件", "a.b", "a\"b"}) {
    const auto checked = check_event_name(name);
    ASSERT_FALSE(checked) << name;
    EXPECT_NE(checked.error().find("is not allowed"), std::string::npos);
  }
}

// The scheme must be tesmar and the host exactly localhost with no port, followed by at least a
// slash. A bare authority, look-alike hosts, other schemes and the empty string all fail.
TEST(NavigationPolicy, OnlyTheApplicationsOwnPagesCount) {
  for (const char* uri : {"tesmar://localhost/index.html", "tesmar://localhost/", "tesmar://localhost/a?b#c"}) {
    EXPECT_TRUE(gtk::is_own_document_uri(uri)) << uri;
  }
  for (const char* uri : {"tesmar://localhost", "tesmar://localhost.example/", "tesmar://localhostx/",
                          "tesmar://localhost:8080/", "http://localhost/", "http://127.0.0.1:8000/tesmar://localhost/",
                          "about:blank", "data:text/html,x", "file:///tmp/a.html", ""}) {
    EXPECT_FALSE(gtk::is_own_document_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace tesmar::shell
