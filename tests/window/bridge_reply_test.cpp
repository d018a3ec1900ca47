// The reply texts the page's bridge script reads.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "platform/linux/bridge.h"
#include "platform/linux/scheme.h"

using kvl::Answer;
using kvl::platform::Bridge;

namespace {

// Each case pins the exact reply text. A value or null answer becomes "ok" plus a "channels" list
// of pairs, which is empty when there are none. An error becomes "err", with "channels" written
// before it only when there are any. Bytes become text under "bytes": the three raw bytes here
// come out as four characters, and empty bytes give "". Key order is part of the expected strings.
TEST(BridgeReply, EachAnswerKindHasItsShape) {
  Answer with_channels = Answer::json_text(R"({"a":1})");
  with_channels.channels = {{7, 3}, {9, 0}};
  Answer error_with_channels = Answer::error("LLM: overloaded");
  error_with_channels.channels = {{7, 2}};
  struct Case {
    const char* name;
    Answer answer;
    const char* expected;
  } cases[] = {
      {"value", Answer::value(kvl::json("x")), R"({"ok":"x","channels":[]})"},
      {"null", Answer::null(), R"({"ok":null,"channels":[]})"},
      {"channels", with_channels, R"({"ok":{"a":1},"channels":[[7,3],[9,0]]})"},
      {"error", Answer::error("Not found: \"x\"\n"), R"({"err":"Not found: \"x\"\n"})"},
      {"error with channels", error_with_channels, R"({"channels":[[7,2]],"err":"LLM: overloaded"})"},
      {"bytes", Answer::bytes(std::string("\x00\xff\x10", 3)), R"({"bytes":"AP8Q"})"},
      {"empty bytes", Answer::bytes(""), R"({"bytes":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bridge::reply_text(c.answer), c.expected) << c.name;
  }
}

// An invalid byte in an error message comes back as EF BF BD, the UTF-8 form of U+FFFD, so the
// reply still parses as JSON.
TEST(BridgeReply, ErrorTextWithInvalidUtf8StaysValidJson) {
  const std::string text = Bridge::reply_text(Answer::error("bad \xff byte"));
  auto parsed = kvl::parse_json(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ((*parsed)["err"], "bad \xEF\xBF\xBD byte");
}

// Large replies wait on the page scheme: each is fetched once, by a path nobody can guess, and
// only the latest are kept, so a page that went away leaves nothing behind for long.
TEST(BridgeReply, AKeptReplyIsTakenOnceAndOnlyTheLatestAreKept) {
  using kvl::platform::keep_reply;
  using kvl::platform::take_reply;
  const std::string first = keep_reply("first");
  const std::string second = keep_reply("second");
  EXPECT_TRUE(first.starts_with("/_reply/")) << first;
  EXPECT_NE(first, second);
  // Instead of the large reply, the page gets a small object whose "fetch" field names the kept
  // path.
  auto pointer = kvl::parse_json(Bridge::fetch_reply_text(first));
  ASSERT_TRUE(pointer);
  EXPECT_EQ((*pointer)["fetch"], first);
  EXPECT_EQ(take_reply(second), "second");
  // Taking removes the entry, so a second take of the same path finds nothing.
  EXPECT_EQ(take_reply(second), std::nullopt);
  EXPECT_EQ(take_reply("/_reply/guessed"), std::nullopt);
  // Keeping k_max_kept_replies more replies pushes out the oldest, so "first", never taken, is
  // gone.
  for (std::size_t i = 0; i < kvl::platform::k_max_kept_replies; ++i) keep_reply("later");
  EXPECT_EQ(take_reply(first), std::nullopt);
}

}  // namespace
