/*
 * Tests reading YouTube comments at two levels. The first level is the pure parsers, which pull
 * section and sort tokens, reply tokens, comment items and the header total out of JSON trees. The
 * second is the yt_comments and yt_comment_replies commands, run against a fake YouTube service.
 * Command tests first check every request the fake received, then the returned page and its JSON
 * text. A first comments page takes two requests, the video and then its comment section, plus a
 * third when a sort entry is picked, while later pages and replies take one. Any failing request
 * fails the whole command.
 */
#include "youtube/comments.h"

#include <gtest/gtest.h>

#include "fake_env.h"

namespace kvl::youtube {
namespace {

// Short helper so each tree below can be written as a raw JSON literal.
json J(std::string_view text) {
  return json::parse(text);
}

// The "related" section is skipped even though it holds a token. Within the comment section, the
// token of the nested "comments-inner" section wins over the outer "z" token. A comment section
// with no token at all gives nullopt.
TEST(FindCommentSection, TakesTheFirstTokenOfACommentSection) {
  json v = J(R"({"a":{"itemSectionRenderer":{"sectionIdentifier":"related","x":
                   {"continuationCommand":{"token":"related"}}}},
                 "b":{"itemSectionRenderer":{"sectionIdentifier":"comment-item-section",
                   "inner":{"itemSectionRenderer":{"sectionIdentifier":"comments-inner",
                     "c":{"continuationCommand":{"token":"inner"}}}},
                   "z":{"continuationCommand":{"token":"outer-last"}}}}})");
  EXPECT_EQ(find_comment_section(v), "inner");
  EXPECT_EQ(find_comment_section(J(R"({"itemSectionRenderer":{"sectionIdentifier":"comment"}})")),
            std::nullopt);
}

// Menu entries without a continuation token are skipped, not kept as empty strings, so "new" is
// the second entry. The sort number in the command tests picks from this list.
TEST(CommentSortTokens, CountsOnlyEntriesWithAToken) {
  json v = J(R"({"sortFilterSubMenuRenderer":{"subMenuItems":[
      {"serviceEndpoint":{"continuationCommand":{"token":"top"}}},
      {"title":"no token"},
      {"serviceEndpoint":{"continuationCommand":{"token":"new"}}}]}})");
  EXPECT_EQ(comment_sort_tokens(v), (std::vector<std::string>{"top", "new"}));
}

// A thread's id may sit on the renderer itself or deeper, as in the "m" wrapper. For a repeated
// id, the first thread's reply token is kept. A thread without replies adds nothing, and one
// without an id is dropped.
TEST(ParseCommentThreads, TheFirstThreadOfAnIdWins) {
  json v = J(R"([{"commentThreadRenderer":{"commentId":"c1",
                   "replies":{"x":{"continuationCommand":{"token":"first"}}}}},
                 {"commentThreadRenderer":{"m":{"commentId":"c1"},
                   "replies":{"x":{"continuationCommand":{"token":"second"}}}}},
                 {"commentThreadRenderer":{"commentId":"c2"}},
                 {"commentThreadRenderer":{"replies":{"continuationCommand":{"token":"no id"}}}}])");
  ReplyTokens map;
  parse_comment_threads(v, map);
  EXPECT_EQ(map, (ReplyTokens{{"c1", "first"}}));
}

// Items come only from commentEntityPayload, fields not found become "", and the reply token is
// looked up by commentId in the map passed in. Likes come from likeCountNotliked, falling back to
// likeCountLiked only when that key is absent. So c2's numeric 5 gives "" rather than "6", while
// the fourth payload gets "9". c3, with neither author nor text, yields no item, but a payload
// with text and no id still does.
TEST(ParseCommentEntities, BuildsItemsFromPayloads) {
  json v = J(R"({"frameworkUpdates":{"entityBatchUpdate":{"mutations":[
    {"payload":{"commentEntityPayload":{"properties":{"commentId":"c1","content":{"content":"Hi"},
      "publishedTime":"1 day ago"},"author":{"displayName":"@a","avatarThumbnailUrl":"av"},
      "toolbar":{"likeCountNotliked":"5","likeCountLiked":"6","replyCount":"2"}}}},
    {"payload":{"commentEntityPayload":{"properties":{"commentId":"c2"},"author":{"displayName":"@b"},
      "toolbar":{"likeCountNotliked":5,"likeCountLiked":"6"}}}},
    {"payload":{"commentEntityPayload":{"properties":{"commentId":"c3"},"toolbar":{"likeCountLiked":"9"}}}},
    {"payload":{"commentEntityPayload":{"properties":{"content":{"content":"text only"}},
      "toolbar":{"likeCountLiked":"9"}}}},
    {"payload":{"other":{}}}]}}})");
  std::vector<CommentItem> items;
  parse_comment_entities(v, {{"c1", "reply-token"}}, items);
  ordered_json got = items;
  EXPECT_EQ(
      dump_json(got),
      R"([{"author":"@a","authorThumb":"av","text":"Hi","likes":"5","published":"1 day ago","replyCount":"2","replyToken":"reply-token","commentId":"c1"},)"
      R"({"author":"@b","authorThumb":"","text":"","likes":"","published":"","replyCount":"","replyToken":"","commentId":"c2"},)"
      R"({"author":"","authorThumb":"","text":"text only","likes":"9","published":"","replyCount":"","replyToken":"","commentId":""}])");
}

// A thread renderer's inner commentRenderer is taken once, not again as a bare renderer. Text
// joins the runs, and the thumbnail is the last one listed, "l" here. A renderer carrying only an
// id ("empty") is left out, while one with an author stays.
TEST(ParseCommentRenderers, TakesEachRendererOnce) {
  json v = J(R"({"items":[
    {"commentThreadRenderer":{"comment":{"commentRenderer":{"commentId":"t1",
      "authorText":{"simpleText":"@t"},"contentText":{"runs":[{"text":"thread "},{"text":"text"}]},
      "authorThumbnail":{"thumbnails":[{"url":"s"},{"url":"l"}]},"voteCount":{"simpleText":"3"},
      "publishedTimeText":{"runs":[{"text":"2 days ago"}]}}}}},
    {"commentRenderer":{"commentId":"r1","authorText":{"simpleText":"@r"}}},
    {"commentRenderer":{"commentId":"empty"}}]})");
  std::vector<CommentItem> items;
  parse_comment_renderers(v, items);
  ordered_json got = items;
  EXPECT_EQ(
      dump_json(got),
      R"([{"author":"@t","authorThumb":"l","text":"thread text","likes":"3","published":"2 days ago","replyCount":"","replyToken":"","commentId":"t1"},)"
      R"({"author":"@r","authorThumb":"","text":"","likes":"","published":"","replyCount":"","replyToken":"","commentId":"r1"}])");
}

// The total is the number as written: "12K comments" gives "12", and ".,1.5K,." gives "1.5",
// dropping the separators around it and the unit letter. An empty simpleText gives "" without
// trying runs, but a non-string simpleText falls back to runs. A tree with no header gives
// nullopt, unlike "No comments", which gives "".
TEST(CommentsTotal, KeepsDigitsAndSeparators) {
  struct Case {
    std::string count;
    std::optional<std::string> total;
  };
  const std::vector<Case> cases = {
      {R"({"runs":[{"text":"1,234"},{"text":" Comments"}]})", "1,234"},
      {R"({"simpleText":"12K comments"})", "12"},
      {R"({"simpleText":".,1.5K,."})", "1.5"},
      {R"({"simpleText":"No comments"})", ""},
      {R"({"simpleText":"","runs":[{"text":"9"}]})", ""},
      {R"({"simpleText":3,"runs":[{"text":"9"}]})", "9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        comments_total(J(R"({"x":{"commentsHeaderRenderer":{"countText":)" + c.count + "}}}")),
        c.total)
        << c.count;
  }
  EXPECT_EQ(comments_total(J(R"({"x":1})")), std::nullopt);
}

// bodies() asserts that every request so far went to /youtubei/v1/next with the shared API query
// and header names. It then returns the bodies in order, so the tests compare only what differs
// between requests.
class Comments : public AgainstFakeYouTube {
 protected:
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      EXPECT_EQ(r.path, "/youtubei/v1/next");
      EXPECT_EQ(r.query, api_query());
      EXPECT_EQ(names(r), api_headers());
      out.push_back(r.body);
    }
    return out;
  }
  static std::vector<std::string> authors(const CommentPage& page) {
    std::vector<std::string> out;
    for (const auto& i : page.items) out.push_back(i.author);
    return out;
  }
};

TEST_F(Comments, FirstPageAsksTheVideoThenItsCommentSection) {
  // Spaces around the video id are trimmed before it is sent, as the first expected body shows.
  auto page = yt_comments(" kvlVideo001 ", "", 0);
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(bodies(), (std::vector<std::string>{api_body("videoId", "kvlVideo001"),
                                                api_body("continuation", "comments-section")}));
  EXPECT_EQ(authors(*page), (std::vector<std::string>{"@alice", "@bob", "@carol"}));
  // Only c1 has a reply token from its thread, so bob's stays empty.
  EXPECT_EQ(page->items[0].replyToken, "replies-c1");
  EXPECT_EQ(page->items[1].replyToken, "");
  EXPECT_EQ(page->nextPageToken, "comments-page-2");
  EXPECT_EQ(page->total, "1,234");
  EXPECT_FALSE(page->disabled);
  // write_comment_page writes items, nextPageToken, disabled and total in that order, and each
  // item's authorThumb carries the fake's own URL.
  std::string text = write_comment_page(*page);
  EXPECT_TRUE(text.starts_with(
      R"({"items":[{"author":"@alice","authorThumb":")" + fake.url() +
      R"(/thumbs/alice.svg","text":"This song got me through the winter.","likes":"1.2K",)"
      R"("published":"2 years ago","replyCount":"2","replyToken":"replies-c1","commentId":"c1"},)"))
      << text;
  EXPECT_TRUE(
      text.ends_with(R"(],"nextPageToken":"comments-page-2","disabled":false,"total":"1,234"})"))
      << text;
}

// Sort 1 is within the menu, so a third request follows the chosen entry ("sort-newest") and the
// page starts with that entry's first author. Sort 5 is past the end, so the two-request unsorted
// page stands. Sort tokens are never handed back as the next page token.
TEST_F(Comments, SortPicksAMenuEntryWhenInRange) {
  struct Case {
    uint32_t sort;
    size_t requests;
    std::string first_author;
  };
  for (const Case& c : {Case{1, 3, "@zoe"}, Case{5, 2, "@alice"}}) {
    fake.clear_requests();
    auto page = yt_comments("kvlVideo001", "", c.sort);
    ASSERT_TRUE(page.ok()) << page.error().message;
    auto sent = bodies();
    ASSERT_EQ(sent.size(), c.requests) << c.sort;
    if (c.requests == 3) {
      EXPECT_EQ(sent[2], api_body("continuation", "sort-newest"));
    }
    EXPECT_EQ(page->items.at(0).author, c.first_author) << c.sort;
    EXPECT_NE(page->nextPageToken, "sort-top");
    EXPECT_NE(page->nextPageToken, "sort-newest");
  }
}

TEST_F(Comments, LaterPagesIgnoreSortAndTotal) {
  // A sort of 1 is passed, yet only the one continuation request is made.
  auto page = yt_comments("kvlVideo001", "comments-page-2", 1);
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(bodies(), std::vector<std::string>{api_body("continuation", "comments-page-2")});
  EXPECT_EQ(authors(*page), (std::vector<std::string>{"@dave", "@erin"}));
  EXPECT_EQ(page->total, "");          // the answer holds a header, but this is no first page
  EXPECT_EQ(page->nextPageToken, "");  // only sort tokens are left
}

// The video's answer holds no tokens, so one request is made and the page comes back empty and
// marked disabled, not as an error.
TEST_F(Comments, AVideoWithoutTokensHasCommentsDisabled) {
  auto page = yt_comments("kvlNoComment", "", 1);
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_EQ(write_comment_page(*page),
            R"({"items":[],"nextPageToken":"","disabled":true,"total":""})");
}

// Every next request now gets this answer. With no comment section in it, the second request uses
// "last" rather than "first".
TEST_F(Comments, WithoutACommentSectionTheLastTokenIsUsed) {
  fake.answer_with("/youtubei/v1/next", 200,
                   R"({"a":{"continuationCommand":{"token":"first"}},
                       "b":{"continuationCommand":{"token":"last"}}})",
                   "application/json");
  auto page = yt_comments("v", "", 0);
  ASSERT_TRUE(page.ok());
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], api_body("continuation", "last"));
}

TEST_F(Comments, RepliesAnswerOnePageWithoutReplyTokens) {
  // The token is trimmed as for videos. Reply items get no reply tokens even when an author such
  // as "@alice" reappears, and total stays "".
  auto page = yt_comment_replies(" replies-c1 ", "");
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(bodies(), std::vector<std::string>{api_body("continuation", "replies-c1")});
  EXPECT_EQ(authors(*page), (std::vector<std::string>{"@frank", "@alice"}));
  for (const auto& item : page->items) EXPECT_EQ(item.replyToken, "");
  EXPECT_EQ(page->total, "");
  EXPECT_FALSE(page->disabled);

  fake.clear_requests();
  // Given a page token, replies ask for that token, trimmed, instead of the thread's token.
  ASSERT_TRUE(yt_comment_replies("replies-c1", " replies-c3 ").ok());
  EXPECT_EQ(bodies(), std::vector<std::string>{api_body("continuation", "replies-c3")});
}

// The error names the HTTP status and its reason phrase, and the unknown 599 shows "<unknown
// status code>". First pages, later pages and replies fail alike. A connection to a closed port
// gives a message beginning "network: ".
TEST_F(Comments, AnyFailingRequestFailsTheCommand) {
  fake.answer_with("/youtubei/v1/next", 404, "gone", "text/plain");
  EXPECT_EQ(yt_comments("v", "", 0).error().message, "YouTube comments HTTP 404 Not Found");
  EXPECT_EQ(yt_comment_replies("t", "").error().message, "YouTube comments HTTP 404 Not Found");
  fake.answer_with("/youtubei/v1/next", 599, "", "text/plain");
  EXPECT_EQ(yt_comments("v", "p", 0).error().message,
            "YouTube comments HTTP 599 <unknown status code>");
  set_endpoint_override("youtube", closed_port_url());
  auto down = yt_comment_replies("t", "");
  EXPECT_TRUE(down.error().message.starts_with("network: ")) << down.error().message;
}

}  // namespace
}  // namespace kvl::youtube
