#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

// "[{},{},...]": `count` times `item`. Empty objects and arrays are three bytes of text each,
// yet each builds a value and a map or vector.
std::string array_of(size_t count, std::string_view item = "{}") {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + "]";
}

// A first flush of `songs` library entries, as the page sends it: about 800 bytes a song.
std::string first_flush(int songs) {
  std::string ops;
  for (int i = 0; i < songs; ++i) {
    std::string id = "clip-" + std::to_string(i);
    for (const char* field : {"name", "videoId", "parent", "rank", "url", "kind", "title",
                              "artist", "album", "added"}) {
      if (!ops.empty()) ops += ',';
      ops += R"({"r":")" + id + R"(","f":")" + field +
             R"(","v":"a value about as long as a real title )" + std::to_string(i) + R"("})";
    }
  }
  return R"({"root":"/home/u/Sync","ds":"library","ops":[)" + ops + "]}";
}

TEST(RequestJson, RefusesATreePastItsMemoryBudgetWithAClearReason) {
  constexpr size_t kBudget = 4 << 20;
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  const std::vector<Case> cases = {
      {"empty objects", array_of(40'000, "{}"), false},
      {"empty arrays", array_of(40'000, "[]"), false},
      {"tiny numbers", flat_array(100'000), false},
      {"a long string", R"({"text":")" + std::string(3 << 20, 'x') + R"("})", true},
      {"a small first flush", first_flush(250), true},
  };
  for (const Case& c : cases) {
    RequestJson parsed = parse_request_json(c.text, kBudget);
    EXPECT_EQ(parsed.value.has_value(), c.read) << c.name << ": " << parsed.problem;
    EXPECT_EQ(parsed.too_large, !c.read) << c.name;
    if (!c.read) {
      EXPECT_EQ(parsed.problem, "request too large to read (over 4 MB in memory)") << c.name;
    }
  }
}

TEST(RequestJson, TheDefaultBudgetTakesTheFirstFlushOfALibrarySixTimesTenThousandSongs) {
  // A 10,000-song first flush, charged as the reader charges it, six times over.
  std::string flush = first_flush(10'000);
  RequestTreePool pool(SIZE_MAX / 2);
  RequestJson parsed = read_page_request(flush, pool);
  ASSERT_TRUE(parsed.value) << parsed.problem;
  ASSERT_TRUE(parsed.room);
  EXPECT_LT(parsed.room->bytes() * 6, kMaxRequestTreeBytes) << flush.size();
}

TEST(RequestTreePool, LargeRequestsTogetherNeverHoldMoreThanThePool) {
  // Each builds about 300 KB and may build up to 400 KB; the pool holds 600 KB.
  const std::string large = R"({"text":")" + std::string(300 << 10, 'x') + R"("})";
  ASSERT_GE(large.size(), kPooledRequestBytes);
  constexpr size_t kEach = 400 << 10;
  constexpr size_t kPool = 600 << 10;
  RequestTreePool pool(kPool);
  RequestJson first = read_page_request(large, pool, kEach);
  ASSERT_TRUE(first.value) << first.problem;
  const size_t held = first.room->bytes();
  EXPECT_LT(held, kEach);
  EXPECT_EQ(pool.free_bytes(), kPool - held);

  // The second waits for room while the first one's tree lives.
  auto second = std::async(std::launch::async, [&] { return read_page_request(large, pool, kEach); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  first = {};
  RequestJson read = second.get();
  ASSERT_TRUE(read.value) << read.problem;
  EXPECT_EQ(pool.free_bytes(), kPool - held);
  read = {};
  EXPECT_EQ(pool.free_bytes(), kPool);

  // A refused or small request holds nothing once read.
  RequestJson refused = read_page_request(array_of(100'000), pool, kEach);
  EXPECT_TRUE(refused.too_large) << refused.problem;
  EXPECT_FALSE(read_page_request(R"({"a":1})", pool).room);
  EXPECT_EQ(pool.free_bytes(), kPool);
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
