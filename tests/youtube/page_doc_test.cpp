/*
 * Checks that PageDoc gives every walker and reader the same result as the json tree built from
 * the same text. summary runs all readers over one value and renders their results as text, so one
 * comparison per case covers them all. The other tests pin how repeated keys are resolved and how
 * extract_initial_page treats malformed JSON, invalid UTF-8 and very deep nesting. They also check
 * that an outsized parse leaves no large parser cached on its thread, and that documents from
 * earlier parses stay readable after later ones.
 */
#include "youtube/page_doc.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "lib/json.h"
#include "youtube/comments.h"
#include "youtube/page_json.h"
#include "youtube/playlist.h"
#include "youtube/search.h"

namespace kvl::youtube {
namespace {

// What every walker and reader makes of a value, as one text to compare.
template <class V>
std::string summary(const V& v) {
  // Each reader's result becomes one "name=value" line. The template is instantiated for both json
  // and a PageDoc root, so equal summaries mean both forms agree reader by reader.
  std::string out;
  auto add = [&](std::string_view name, const std::string& text) {
    out += std::string(name) + "=" + text + "\n";
  };
  auto list = [](const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& s : items) joined += s + "|";
    return joined;
  };
  // Missing optionals print as "-", so an absent result and an empty string still differ in the
  // text.
  add("find_string", find_string(v, "id").value_or("-"));
  add("find_key", find_key(v, "id") ? "yes" : "no");
  add("last_source_url", last_source_url(v).value_or("-"));
  add("texts", list(collect_texts(v)));
  add("continuations", list(collect_continuations(v)));
  // Excluding "skip-me" makes the first case check that both forms pass over an excluded token in
  // the same way.
  add("next", pick_next_token(v, {"skip-me"}));
  add("badge", badge_text(v));
  std::vector<VideoItem> videos;
  // Both parsers append into one vector, so the summary also catches a difference in the order
  // items are added.
  parse_video_renderer(v, videos);
  parse_playlist_video(v, videos);
  add("videos", dump_json(ordered_json(videos)));
  std::vector<PlaylistResult> lists;
  parse_playlist_result(v, lists);
  add("lists", dump_json(ordered_json(lists)));
  add("title", playlist_title(v));
  add("meta", dump_json(ordered_json(read_playlist_meta(v))));
  ReplyTokens replies;
  // parse_comment_threads fills replies first, because parse_comment_entities takes them;
  // reversing these calls would join threads and entities from an empty set.
  parse_comment_threads(v, replies);
  std::vector<CommentItem> comments;
  parse_comment_entities(v, replies, comments);
  parse_comment_renderers(v, comments);
  add("comments", dump_json(ordered_json(comments)));
  add("section", find_comment_section(v).value_or("-"));
  add("sorts", list(comment_sort_tokens(v)));
  add("total", comments_total(v).value_or("-"));
  return out;
}

TEST(PageDoc, ReadsEveryAnswerAsTheJsonTreeDoes) {
  const std::vector<std::string> cases = {
      // Keys out of order: walks follow sorted key order.
      R"({"z":{"continuationCommand":{"token":"from-z"},"id":"z-id"},
          "b":[{"continuationCommand":{"token":"from-b0"}},{"text":{"content":"b-text"}}],
          "a":{"id":7,"deeper":{"id":"a-id"},"sources":[{"url":"first"},{"url":"a-last"}]},
          "B":{"continuationCommand":{"token":"skip-me"}}})",
      // A repeated key: the last one counts, for lookups and for walks, even when it is a
      // plain value hiding an object.
      R"({"videoRenderer":{"videoId":"first","title":{"simpleText":"one"}},
          "videoRenderer":{"videoId":"last","title":{"simpleText":"two"},"title":{"runs":[{"text":"2"}]}},
          "x":{"continuationCommand":{"token":"hidden"}},"x":1,
          "y":1,"y":{"continuationCommand":{"token":"shown"}}})",
      R"([{"playlistVideoRenderer":{"videoId":"p1","lengthSeconds":"3725","title":{"runs":[{"text":"a"},{"bold":1},{"text":"b"}]}}},
          {"lockupViewModel":{"contentType":"LOCKUP_CONTENT_TYPE_VIDEO","contentId":"v2",
            "contentImage":{"thumbnailViewModel":{"image":{"sources":[{"url":"s1"},{"url":"s2"}]},
              "overlays":[{"thumbnailBadgeViewModel":{"text":" 4:07 "}}]}},
            "metadata":{"lockupMetadataViewModel":{"title":{"content":"T"},"metadata":{"x":{"text":{"content":"Chan"}}}}}}},
          {"lockupViewModel":{"contentType":"LOCKUP_CONTENT_TYPE_PLAYLIST","contentId":"PL1","contentImage":{"text":"9 videos"}}},
          {"playlistRenderer":{"playlistId":"PL2","videoCount":"5","thumbnails":[{"thumbnails":[{"url":"t"}]}]}}])",
      R"({"header":{"playlistHeaderRenderer":{"title":{"simpleText":"List"}}},
          "pageHeaderViewModel":{"x":{"text":{"content":"by Someone"}},"y":{"text":{"content":"12 videos"}},
            "avatarViewModel":{"image":{"sources":[{"url":"av"}]}}},
          "stats":[{"runs":[{"text":"1,234"},{"text":" views"}]},{"simpleText":"Updated today"}]})",
      R"({"itemSectionRenderer":{"sectionIdentifier":"comment-item-section","c":{"continuationCommand":{"token":"sec"}}},
          "commentsHeaderRenderer":{"countText":{"runs":[{"text":"1,234"},{"text":" Comments"}]}},
          "sortFilterSubMenuRenderer":{"subMenuItems":[{"serviceEndpoint":{"continuationCommand":{"token":"top"}}},
            {"serviceEndpoint":{"continuationCommand":{"token":"new"}}}]},
          "t":[{"commentThreadRenderer":{"commentId":"c1","replies":{"r":{"continuationCommand":{"token":"rep1"}}},
            "comment":{"commentRenderer":{"authorText":{"simpleText":"A"},"contentText":{"runs":[{"text":"hi"}]},"commentId":"c1"}}}},
            {"commentRenderer":{"authorText":{"simpleText":"B"},"commentId":"c2"}},
            {"commentRenderer":{}},{"commentRenderer":"plain"}],
          "frameworkUpdates":{"entityBatchUpdate":{"mutations":[{"payload":{"commentEntityPayload":{
            "author":{"displayName":"@x"},"properties":{"content":{"content":"yo"},"commentId":"c1"},
            "toolbar":{"likeCountLiked":"3","replyCount":"1"}}}}]}}})",
      // Plain values, empty containers and numbers past 64 bits.
      R"({"n":123456789012345678901234567890,"m":-98765432109876543210,"f":1.5e3,"e":{},"a":[],
          "s":"\u00e9\ud83c\udfb5","null":null,"t":true,"id":"x"})",
      R"("just text")",
      R"([])",
  };
  for (const auto& text : cases) {
    // The json tree is the reference: whatever a reader gives on json::parse of the text, it must
    // give on the PageDoc root too.
    json tree = json::parse(text);
    auto parsed = PageDoc::parse(text, false);
    ASSERT_TRUE(parsed.doc.has_value()) << parsed.error << "\n" << text;
    // One mismatching reader fails the whole case, and the case text is printed so the input is
    // visible.
    EXPECT_EQ(summary(parsed.doc->root()), summary(tree)) << text;
  }
}

TEST(PageDoc, PinsTheLastOfARepeatedKey) {
  auto parsed = PageDoc::parse(R"({"a":"first","a":"last","b":{"a":1}})", false);
  ASSERT_TRUE(parsed.doc.has_value());
  // member must resolve a repeated "a" to its last value. find_string must agree and return the
  // top-level "last", not "first"; the nested "a" holds a number, not text.
  EXPECT_EQ(string_or_empty(member(parsed.doc->root(), "a")), "last");
  EXPECT_EQ(find_string(parsed.doc->root(), "a"), "last");
}

TEST(ExtractInitialPage, FailsCleanlyWhereTheJsonTreeWould) {
  struct Case {
    std::string name;
    std::string page;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"plain", R"(ytInitialData = {"a":1};)", true},
      {"cut off", R"(ytInitialData = {"a":{"b":1})", false},
      {"not JSON", R"(ytInitialData = {a:1};)", false},
      {"raw control character in a string", "ytInitialData = {\"a\":\"x\ty\"};", false},
      {"lone surrogate", R"(ytInitialData = {"a":"\ud800"};)", false},
      {"number out of range", R"(ytInitialData = {"a":1e400};)", false},
      {"nesting within the limit", "ytInitialData = {\"a\":" + std::string(500, '[') +
                                       std::string(500, ']') + "};",
       true},
  };
  for (const auto& c : cases) {
    // Both extractors see the same page and must accept or refuse it alike: a cut-off object, an
    // unquoted key, a raw tab inside a string, a lone surrogate and 1e400 (past the range of a
    // double) all fail, while 500 levels of nesting pass.
    EXPECT_EQ(extract_initial_page(c.page, "ytInitialData").has_value(), c.parses) << c.name;
    EXPECT_EQ(extract_initial_json(c.page, "ytInitialData").has_value(), c.parses) << c.name;
  }
}

TEST(ExtractInitialPage, ReadsNestingDeeperThanTheParsersDefaultLimit) {
  // 200000 levels of arrays, with the only continuation at the very bottom; the deep page has to
  // be read, and the token found, without failing.
  const int depth = 200000;
  std::string page = "ytInitialData = {\"a\":" + std::string(depth, '[') +
                     R"({"continuationCommand":{"token":"deep"}})" + std::string(depth, ']') + "}";
  auto doc = extract_initial_page(page, "ytInitialData");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(pick_next_token(doc->root()), "deep");
  // A shallow page after it, with the same parser.
  auto shallow = extract_initial_page(R"(ytInitialData = {"a":1})", "ytInitialData");
  ASSERT_TRUE(shallow.has_value());
}

// Bytes the heap hands out now, mapped blocks included.
size_t heap_in_use() {
  // mallinfo2 is glibc's: uordblks counts bytes in allocated ordinary chunks and hblkhd bytes in
  // mmapped blocks, so large buffers are counted too.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(PageDoc, AnOutsizedAnswerLeavesNoParserBehindOnItsThread) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer, allocations do not go through glibc's malloc, so mallinfo2 would not
  // see them.
  GTEST_SKIP() << "the sanitizer's heap is not the one counted";
#endif
  // A page of the usual size first, so the kept parsers exist before counting.
  ASSERT_TRUE(PageDoc::parse(R"({"a":[0,1]})", false).doc);
  const size_t before = heap_in_use();
  {
    // 12 MB of "0,0,...", over what a thread keeps.
    std::string values(12 * 1024 * 1024 + 1, '0');
    for (size_t i = 1; i < values.size(); i += 2) values[i] = ',';
    auto parsed = PageDoc::parse("{\"a\":[" + values + "]}", false);
    ASSERT_TRUE(parsed.doc);
    // While parsed is alive the heap must grow by more than 64 MB, which shows the parse really
    // was large.
    EXPECT_GT(heap_in_use(), before + 64 * 1024 * 1024);  // what that parse takes
  }
  // Once parsed goes out of scope the heap must be back within 8 MB of the baseline, so the thread
  // has not kept a parser sized for the outsized answer.
  EXPECT_LT(heap_in_use(), before + 8 * 1024 * 1024);
  ASSERT_TRUE(PageDoc::parse(R"({"a":[0,1]})", false).doc);
}

TEST(ExtractInitialPage, ReplacesInvalidUtf8BeforeParsing) {
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and b
  // is one.
  std::string page = "ytInitialData = {\"t\":\"a\xFF" "b\",\"u\":\"\xE2\x82\"};";
  auto doc = extract_initial_page(page, "ytInitialData");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(string_or_empty(member(doc->root(), "t")), "a\xEF\xBF\xBD" "b");
  // The cut-off pair under "u" comes back as two replacement sequences, one per byte.
  EXPECT_EQ(string_or_empty(member(doc->root(), "u")), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // An interface answer is never repaired: its bad bytes fail it, as any bad body.
  EXPECT_FALSE(PageDoc::parse("{\"t\":\"a\xFF\"}", false).doc.has_value());
}

TEST(PageDoc, ValuesStayReadableWhileLaterAnswersAreParsed) {
  // Four parses, with one dropped in between: reusing the thread's parser must not overwrite
  // values in documents from earlier parses that are still alive.
  auto first = PageDoc::parse(R"({"k":"one"})", false);
  auto second = PageDoc::parse(R"({"k":"two"})", false);
  { auto dropped = PageDoc::parse(R"({"k":"three"})", false); }
  auto fourth = PageDoc::parse(R"({"k":"four"})", false);
  ASSERT_TRUE(first.doc && second.doc && fourth.doc);
  EXPECT_EQ(string_or_empty(member(first.doc->root(), "k")), "one");
  EXPECT_EQ(string_or_empty(member(second.doc->root(), "k")), "two");
  EXPECT_EQ(string_or_empty(member(fourth.doc->root(), "k")), "four");
}

}  // namespace
}  // namespace kvl::youtube
