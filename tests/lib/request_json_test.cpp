#include <gtest/gtest.h>

#include "lib/json.h"

namespace kvl {
namespace {

// "[[[...]]]" without building the value (the test itself must not recurse either).
std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(RequestJson, RefusesNestingBeyondTheBoundAndKeepsRealArguments) {
  struct Case {
    int depth;
    bool read;
  };
  for (const Case& c : {Case{50, true}, Case{kMaxRequestDepth, true},
                        Case{kMaxRequestDepth + 1, false}, Case{100'000, false}}) {
    // Inside an argument object, beside a real argument.
    std::string text = R"({"query":"x","extra":)" + nested_arrays(c.depth - 1) + "}";
    RequestJson parsed = parse_request_json(text);
    EXPECT_EQ(parsed.value.has_value(), c.read) << c.depth;
    EXPECT_EQ(parsed.too_deep, !c.read) << c.depth;
    if (!c.read) {
      EXPECT_EQ(parsed.problem, "nested deeper than 512 levels");
    }
  }
}

TEST(RequestJson, ReadsALoneSurrogateAsTheReplacementCharacter) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("a\ud800b")",
       "a\xEF\xBF\xBD"
       "b"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("x\ud800")", "x\xEF\xBF\xBD"},
      // A whole pair is a real character.
      {R"("\ud83d\ude00\ud800")", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      // An escaped backslash before "ud800" is text, not an escape.
      {R"("\\ud800\ud800")", "\\ud800\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    RequestJson parsed = parse_request_json(R"({"text":)" + c.text + "}");
    ASSERT_TRUE(parsed.value) << c.text << ": " << parsed.problem;
    EXPECT_EQ(parsed.value->at("text"), c.value) << c.text;
  }
}

TEST(RequestJson, MalformedTextKeepsTheReadersReason) {
  for (std::string_view text : {"{\"a\":", "not json", "{\"a\":\"\\ud800\"", ""}) {
    RequestJson parsed = parse_request_json(text);
    EXPECT_FALSE(parsed.value) << text;
    EXPECT_FALSE(parsed.too_deep) << text;
    EXPECT_NE(parsed.problem.find("parse error"), std::string::npos) << parsed.problem;
  }
}

}  // namespace
}  // namespace kvl
