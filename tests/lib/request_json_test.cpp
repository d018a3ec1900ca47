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

// "[0,0,...]" with `count` values.
std::string flat_array(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
  return text + "]";
}

TEST(AnswerJson, RefusesAnswersTooDeepOrTooLargeAndReadsRealOnes) {
  struct Case {
    std::string name;
    std::string text;
    std::string problem;  // "" when the answer is read
  };
  const std::string deep = "answer nested deeper than 512 levels";
  const std::string large = "answer too large to read";
  std::string many_members = "{";
  for (int i = 0; i < 1'100'000; ++i) many_members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  many_members += "}";
  const std::vector<Case> cases = {
      {"a search answer", R"({"data":[{"title":"T","artist":{"name":"A"}}]})", ""},
      {"at the bound", nested_arrays(kMaxAnswerDepth), ""},
      {"one level deeper", nested_arrays(kMaxAnswerDepth + 1), deep},
      {"200,000 deep under a key",
       R"({"data":[{"title":"T","artist":)" + nested_arrays(200'000) + R"(,"cover_xl":"x"}]})",
       deep},
      {"a long flat array of tiny values", flat_array(2'500'000), large},
      {"a flat array of real size", flat_array(100'000), ""},
      {"a million members", many_members, large},
      {"malformed", R"({"a":)", "parse_error"},
  };
  for (const auto& c : cases) {
    std::string problem;
    try {
      json value = read_answer_json(c.text);
      json copy = value;  // copies and dumps of what was read never recurse without limit
      EXPECT_FALSE(dump_json(copy).empty());
    } catch (const json::exception& e) {
      problem = e.what();
    }
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
    EXPECT_EQ(parse_json(c.text).has_value(), c.problem.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kvl
