// The reply texts the page's bridge script reads.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "platform/linux/bridge.h"

using kvl::Answer;
using kvl::platform::Bridge;

namespace {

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

TEST(BridgeReply, ErrorTextWithInvalidUtf8StaysValidJson) {
  const std::string text = Bridge::reply_text(Answer::error("bad \xff byte"));
  auto parsed = kvl::parse_json(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ((*parsed)["err"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
