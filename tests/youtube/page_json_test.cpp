/*
 * Pins the helpers that cut the object assigned to a marker out of page text and search the
 * resulting json tree. extract_initial_json is driven by a table of named page shapes, covering
 * what counts as an assignment, how strings inside the object are skipped, and when the search
 * gives up. The walker tests use one out-of-order document to show that members are visited in
 * sorted key order and which match wins. The smaller readers are checked against the exact value
 * shapes they accept: text_of, parse_duration, badge_text, trim_space and first_word.
 */
#include "youtube/page_json.h"

#include <gtest/gtest.h>

#include "lib/json.h"

namespace kvl::youtube {
namespace {

json J(std::string_view text) {
  // Expected objects are parsed too, so they compare by value and the spacing in the page text
  // does not matter.
  return json::parse(text);
}

TEST(ExtractInitialJson, CutsTheObjectAssignedToTheMarker) {
  struct Case {
    std::string name;
    std::string page;
    std::optional<std::string> object;  // compact JSON, or none
  };
  // The first mention of the marker followed by spaces and "=" decides the result. A mention
  // without "=" is passed over, but a tab or line break before "=" is not. Once an assignment is
  // found, a cut-off or non-JSON object fails the whole page rather than moving on to a later
  // marker.
  const std::vector<Case> cases = {
      {"bare assignment", R"(<script>var ytInitialData = {"a":1};</script>)", R"({"a":1})"},
      {"quoted and bracketed marker", R"(window["ytInitialData"] = {"a":2};)", R"({"a":2})"},
      {"single quotes", R"(window['ytInitialData']= {"a":3})", R"({"a":3})"},
      {"text between = and brace is passed over", R"(ytInitialData = JSON.parse({"a":4}))",
       R"({"a":4})"},
      {"a mention without = is skipped for a later assignment",
       R"({"ytInitialData": "later"} ... var ytInitialData = {"b":1};)", R"({"b":1})"},
      {"a tab before = is not skipped", "ytInitialData\t= {\"a\":1}", std::nullopt},
      {"a line break before = is not skipped", "ytInitialData\n= {\"a\":1}", std::nullopt},
      {"marker at the very end", R"(var ytInitialData)", std::nullopt},
      {"no brace after =", R"(var ytInitialData = null;)", std::nullopt},
      {"cut-off object, even with a later good one",
       R"(ytInitialData = {"a":{"b":1} ytInitialData = {"c":1})", std::nullopt},
      {"braces and escaped quotes inside strings",
       R"(ytInitialData = {"t":"} {{ \"}\" {","u":1}; trailing })",
       R"({"t":"} {{ \"}\" {","u":1})"},
      {"a backslash before a backslash does not escape the quote",
       R"(ytInitialData = {"t":"x\\","u":"}"};)", R"({"t":"x\\","u":"}"})"},
      {"an object that is not JSON gives none, no later marker tried",
       R"(ytInitialData = {a:1}; ytInitialData = {"a":1})", std::nullopt},
      {"no marker at all", R"(<html></html>)", std::nullopt},
      {"case matters", R"(ytinitialdata = {"a":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = extract_initial_json(c.page, "ytInitialData");
    if (!c.object) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, J(*c.object)) << c.name;
    }
  }
}

TEST(ExtractInitialJson, ReplacesInvalidUtf8InsteadOfRejectingThePage) {
  std::string page =
      "ytInitialData = {\"t\":\"a\xFF"
      "b\"};";
  auto got = extract_initial_json(page, "ytInitialData");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["t"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ExtractInitialJson, SurvivesDeeplyNestedObjects) {
  // A page nested beyond the reader's bound is refused as a whole; one just inside it is read,
  // and the walkers over it must not recurse either.
  for (int depth : {200000, 500}) {
    // "ytInitialData = " is 16 characters, so inserting at 16 puts the opening of the object right
    // after the assignment, before the brackets: ytInitialData = {"a":[[...]]}.
    std::string page = "ytInitialData = " + std::string(depth, '[');
    page.insert(16, "{\"a\":");
    page += std::string(depth, ']') + "}";
    auto got = extract_initial_json(page, "ytInitialData");
    // Only depths above 512 are expected to fail: 200000 is refused, while 500 must be read.
    if (depth > 512) {
      EXPECT_FALSE(got.has_value()) << depth;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << depth;
    // The 500-level tree holds only empty arrays, so every walker must come back empty-handed
    // without overflowing the stack.
    EXPECT_EQ(find_key(*got, "missing"), nullptr);
    EXPECT_TRUE(collect_texts(*got).empty());
    EXPECT_EQ(pick_next_token(*got), "");
  }
}

// Keys are given out of order in the text: walks follow sorted key order.
const char* const kOutOfOrder = R"({
  "z": {"continuationCommand": {"token": "from-z"}, "id": "z-id"},
  "b": [{"continuationCommand": {"token": "from-b0"}},
        {"text": {"content": "b-text"}, "inner": {"text": {"content": "b-inner"}}}],
  "a": {"id": 7, "deeper": {"id": "a-id"}, "text": {"content": "a-text"},
        "sources": [{"url": "first"}, {"url": "a-last"}]},
  "m": {"sources": [], "x": {"sources": [{"url": "m-x"}, {"nourl": 1}]}}
})";

TEST(Walkers, VisitMembersInSortedKeyOrder) {
  json v = J(kOutOfOrder);
  const json* id = find_key(v, "id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, 7);  // "a" comes first and its own member wins over deeper ones
  EXPECT_EQ(find_string(v, "id"), "a-id");  // 7 is no text: search goes on into "a"
  // An object's own text is taken before its children are walked, so "b-text" comes before
  // "b-inner" even though "inner" sorts before "text".
  EXPECT_EQ(collect_texts(v), (std::vector<std::string>{"a-text", "b-text", "b-inner"}));
  EXPECT_EQ(collect_continuations(v), (std::vector<std::string>{"from-b0", "from-z"}));
  // These three results match taking the last collected continuation that is not in the skip list:
  // "from-z", then "from-b0", then nothing.
  EXPECT_EQ(pick_next_token(v), "from-z");
  EXPECT_EQ(pick_next_token(v, {"from-z"}), "from-b0");
  EXPECT_EQ(pick_next_token(v, {"from-z", "from-b0"}), "");
  // "a" sorts first and its last source has a url, so the walk stops there; "m" is never needed.
  EXPECT_EQ(last_source_url(v), "a-last");
  EXPECT_EQ(find_key(v, "nothing"), nullptr);
  EXPECT_EQ(find_string(v, "nothing"), std::nullopt);
}

TEST(Walkers, LastSourceUrlNeedsAUrlOnTheLastSource) {
  // A sources array counts only if its last entry holds a string url. An empty array, a last entry
  // without url, or a number url lets the walk go on, and nullopt means none qualified.
  EXPECT_EQ(last_source_url(J(R"({"m":{"sources":[],"x":{"sources":[{"url":"m-x"},{"n":1}]}}})")),
            std::nullopt);
  EXPECT_EQ(last_source_url(J(R"({"sources":[{"url":1}],"y":{"sources":[{"url":"y"}]}})")), "y");
  EXPECT_EQ(last_source_url(J(R"([{"sources":"no"},{"sources":[{"url":"ok"}]}])")), "ok");
}

TEST(Walkers, CollectOnlyTheExpectedShapes) {
  // Only text.content strings and continuationCommand.token strings are taken. A plain text
  // string, a number content, a token array and a command that is not an object are all ignored.
  json v = J(R"({"a":{"text":"plain"},"b":{"text":{"content":5}},"c":{"text":{"content":"ok"}},
                "d":{"continuationCommand":{"token":["no"]}},"e":{"continuationCommand":"no"}})");
  EXPECT_EQ(collect_texts(v), std::vector<std::string>{"ok"});
  EXPECT_TRUE(collect_continuations(v).empty());
}

TEST(TextOf, ReadsSimpleTextOrJoinedRuns) {
  struct Case {
    std::string value;
    std::string text;
  };
  // A string simpleText wins even when empty. A non-string simpleText falls back to runs, whose
  // string text members are joined with every other entry skipped. Anything but an object gives
  // "".
  const std::vector<Case> cases = {
      {R"({"simpleText":"plain"})", "plain"},
      {R"({"simpleText":"","runs":[{"text":"x"}]})", ""},
      {R"({"runs":[{"text":"a"},{"bold":true},{"text":"b"}]})", "ab"},
      {R"({"simpleText":5,"runs":[{"text":"fallback"}]})", "fallback"},
      {R"({"runs":"text"})", ""},
      {R"({"runs":[{"text":1},"x",{"text":"y"}]})", "y"},
      {R"("just a string")", ""},
      {R"([{"simpleText":"in array"}])", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    json v = J(c.value);
    EXPECT_EQ(text_of(&v), c.text) << c.value;
  }
  // nullptr gives "", so the result of a failed lookup can be passed straight in.
  EXPECT_EQ(text_of(nullptr), "");
}

TEST(ParseDuration, AcceptsOnlyClockShapes) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Accepted forms are M:SS or H:MM:SS, with one or two leading digits and exactly two in each
  // later part. Values are not range-checked, so 1:60 and 99:99:99 pass. Spaces, signs, a fourth
  // part and digits other than ASCII are refused.
  const std::vector<Case> cases = {
      {"3:45", true},        {"12:05", true},    {"1:02:03", true}, {"0:00", true},
      {"1:60", true},        {"99:99:99", true}, {"123:45", false}, {"1:2", false},
      {"1:02:03:04", false}, {"", false},        {"3:45 ", false},  {" 3:45", false},
      {"345", false},        {":45", false},     {"3:", false},     {"3:4a", false},
      {"LIVE", false},       {"1:023", false},   {"+1:02", false},  {"٣:٤٥", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.ok) << "'" << c.text << "'";
}

TEST(BadgeText, TakesTheFirstBadgeThatIsADuration) {
  // Badges are tried in key order: "a" is no clock, "b" is no string, and "c" trims to "4:07" and
  // wins, so "d" is never reached.
  json v = J(R"({
    "a": {"thumbnailBadgeViewModel": {"text": "25 videos"}},
    "b": {"thumbnailBadgeViewModel": {"text": 5}},
    "c": {"thumbnailBadgeViewModel": {"text": "\u00a04:07 "}},
    "d": {"thumbnailBadgeViewModel": {"text": "9:99"}}
  })");
  EXPECT_EQ(badge_text(v), "4:07");
  EXPECT_EQ(badge_text(J(R"({"thumbnailBadgeViewModel":{"text":"LIVE"}})")), "");
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  // Unicode white space is stripped from both ends, including the ideographic, no-break, em and
  // paragraph-separator characters, and inner spaces stay.
  EXPECT_EQ(trim_space("\u3000\u00a0 \t\n x y \u2003\u2029"), "x y");
  EXPECT_EQ(trim_space("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(trim_space("   "), "");
  // The leading no-break space is trimmed, and the word ends at the thin space.
  EXPECT_EQ(first_word("\u00a01,234\u2009views"), "1,234");
  EXPECT_EQ(first_word(""), "");
}

}  // namespace
}  // namespace kvl::youtube
