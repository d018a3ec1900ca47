// Which request texts the bridge serves: only ours, carrying this launch's token.
#include <gtest/gtest.h>

#include "platform/linux/bridge.h"

using kvl::platform::Bridge;

namespace {

// A 64-character token. The cases below cut it by one character, extend it by one and shift it by
// one, so only an exact match is served.
constexpr const char* kToken = "5f2b8c0e9d3a47f1b6e2c4a8d0f9e7b15f2b8c0e9d3a47f1b6e2c4a8d0f9e7b1";

// Two error texts are told apart. "request refused" covers every case that lacks the exact token
// as a string or is not a JSON object, even when kind and name are fine. "malformed request"
// covers a request with the token whose kind is unknown ("eval") or missing, or whose name is
// missing or empty. "args" may be left out, and both "invoke" and "shell" are served.
TEST(BridgeRequest, ServesOnlyWellFormedRequestsWithTheToken) {
  const std::string t = kToken;
  struct Case {
    std::string text;
    const char* error;  // nullptr: served
  } cases[] = {
      {R"({"token":")" + t + R"(","kind":"invoke","name":"app_platform","args":{}})", nullptr},
      {R"({"token":")" + t + R"(","kind":"shell","name":"open_url","args":{"url":"x"}})", nullptr},
      {R"({"token":")" + t + R"(","kind":"invoke","name":"take_opened"})", nullptr},
      {R"({"kind":"invoke","name":"app_platform","args":{}})", "request refused"},
      {R"({"token":"","kind":"invoke","name":"app_platform"})", "request refused"},
      {R"({"token":")" + t.substr(0, 63) + R"(","kind":"invoke","name":"x"})", "request refused"},
      {R"({"token":")" + t + R"(0","kind":"invoke","name":"x"})", "request refused"},
      {R"({"token":")" + t.substr(1) + "5" + R"(","kind":"invoke","name":"x"})", "request refused"},
      {R"({"token":1,"kind":"invoke","name":"x"})", "request refused"},
      {"", "request refused"},
      {"not json", "request refused"},
      {"[\"" + t + "\"]", "request refused"},
      {R"({"token":")" + t + R"(","kind":"eval","name":"x"})", "malformed request"},
      {R"({"token":")" + t + R"(","kind":"invoke"})", "malformed request"},
      {R"({"token":")" + t + R"(","kind":"invoke","name":""})", "malformed request"},
      {R"({"token":")" + t + R"(","name":"x"})", "malformed request"},
  };
  for (const Case& c : cases) {
    auto parsed = Bridge::parse_request(c.text, kToken);
    // A served case prints the parse error on failure, so a wrong refusal shows its reason.
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed.request) << c.text << " -> " << parsed.error;
    } else {
      EXPECT_FALSE(parsed.request) << c.text;
      EXPECT_EQ(parsed.error, c.error) << c.text;
    }
  }
}

// Both the sent token and the expected token are empty here, yet they still do not count as a
// match.
TEST(BridgeRequest, AnEmptyTokenNeverMatches) {
  auto parsed = Bridge::parse_request(R"({"token":"","kind":"invoke","name":"x"})", "");
  EXPECT_FALSE(parsed.request);
}

// Kind and name are kept as sent, and "args" arrives as parsed JSON rather than text.
TEST(BridgeRequest, KeepsKindNameAndArguments) {
  auto parsed =
      Bridge::parse_request(std::string(R"({"token":")") + kToken +
                                R"(","kind":"invoke","name":"yt_search","args":{"query":"x"}})",
                            kToken);
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->kind, "invoke");
  EXPECT_EQ(parsed.request->name, "yt_search");
  EXPECT_EQ(parsed.request->args, (kvl::json{{"query", "x"}}));

  // A request without "args" gets an empty object rather than null, so handlers can look up keys
  // without checking.
  auto no_args = Bridge::parse_request(
      std::string(R"({"token":")") + kToken + R"(","kind":"shell","name":"n"})", kToken);
  ASSERT_TRUE(no_args.request);
  EXPECT_EQ(no_args.request->args, kvl::json::object());
}

// A page string with a lone surrogate (JSON.stringify writes it as an escape) is still a
// request of ours: answering the refusal text would lose the save and mislead the caller.
TEST(BridgeRequest, ReadsALoneSurrogateAsTheReplacementCharacter) {
  auto parsed = Bridge::parse_request(std::string(R"({"token":")") + kToken +
                                          R"(","kind":"invoke","name":"store_write",)"
                                          R"("args":{"name":"n","text":"a\ud800b"}})",
                                      kToken);
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->args.at("text"),
            "a\xEF\xBF\xBD"
            "b");
}

// The nesting sits inside the args of an otherwise valid keep_awake request, so depth alone
// decides. Fifty levels are served, while 100,000 levels are turned away as "malformed request"
// instead of being parsed.
TEST(BridgeRequest, RefusesNestingDeeperThanAnyRealArgument) {
  struct Case {
    int depth;
    const char* error;  // nullptr: served
  };
  for (const Case& c : {Case{50, nullptr}, Case{100'000, "malformed request"}}) {
    // For depth 2 the text ends in "x":[[]]}}, balancing the brackets and closing args and the
    // request.
    std::string text = std::string(R"({"token":")") + kToken +
                       R"(","kind":"invoke","name":"keep_awake","args":{"on":true,"x":)" +
                       std::string(c.depth, '[') + std::string(c.depth, ']') + "}}";
    auto parsed = Bridge::parse_request(text, kToken);
    EXPECT_EQ(parsed.request.has_value(), c.error == nullptr) << c.depth;
    if (c.error) {
      EXPECT_EQ(parsed.error, c.error);
    }
  }
}

}  // namespace
