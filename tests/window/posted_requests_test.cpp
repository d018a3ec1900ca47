// Which posted bodies the page scheme takes and keeps: only our page's, only for paths handed
// out to its isolated world, within a bound of bytes, and never pushed out by posts from
// elsewhere before the page names them.
#include <gtest/gtest.h>

#include "platform/linux/posted_requests.h"

using kvl::platform::PostedRequests;

namespace {

using Source = PostedRequests::Source;

// As WebKit tells a post of the page's own isolated world: no Origin, the page as Referer.
const Source kApp{std::nullopt, "kvl://app/index.html"};
const Source kFrame{"http://127.0.0.1:41234", "http://127.0.0.1:41234/player.html"};

// Posts `text` to `path` as the scheme does; true when it was kept.
bool post(PostedRequests& posted, const std::string& path, const Source& from,
          const std::string& text) {
  return posted.start(path, from) && posted.grow(path, text.size()) && posted.finish(path, text);
}

TEST(PostedRequests, TakesOnlyAPathHandedOutPostedOnceFromTheAppsOrigin) {
  struct Case {
    const char* name;
    Source from;
    bool handed_out;
    bool kept;
  };
  const Case cases[] = {
      {"our page", kApp, true, true},
      {"our page, naming its origin", {"kvl://app", std::nullopt}, true, true},
      {"the player's loopback frame (cors)", kFrame, true, false},
      {"the frame (no-cors: no Origin)", {std::nullopt, kFrame.referrer}, true, false},
      {"the frame asking for no referrer", {std::nullopt, std::nullopt}, true, false},
      {"another origin with our page as Referer", {kFrame.origin, kApp.referrer}, true, false},
      {"a site named like us", {"kvl://app.example", "kvl://app.example/"}, true, false},
      {"a Referer named like us", {std::nullopt, "kvl://appx/index.html"}, true, false},
      {"the opaque origin of a sandboxed frame", {"null", std::nullopt}, true, false},
      {"our page, a path never handed out", kApp, false, false},
  };
  for (const Case& c : cases) {
    PostedRequests posted;
    std::string path = c.handed_out ? posted.hand_out("1d2c") : "/_request/1d2c";
    EXPECT_EQ(post(posted, path, c.from, "{}"), c.kept) << c.name;
    EXPECT_EQ(posted.take(path).has_value(), c.kept) << c.name;
    // A path is used once: a second post to it, even from our page, is refused. A refused
    // post spends nothing: the page's own post still goes through.
    EXPECT_EQ(post(posted, path, kApp, "{}"), c.handed_out && !c.kept) << c.name;
    EXPECT_EQ(posted.take(path).has_value(), c.handed_out && !c.kept) << c.name;
    EXPECT_EQ(posted.bytes(), 0u) << c.name;
  }
}

TEST(PostedRequests, ABodyNotYetNamedOutlastsBurstsFromElsewhereAndFromThePage) {
  PostedRequests posted(1 << 20, 4);
  std::string mine = posted.hand_out("mine");
  ASSERT_TRUE(post(posted, mine, kApp, "the page's large request"));
  // Posts from the loopback frame and guessed paths: none is taken.
  for (int i = 0; i < 100; ++i) {
    std::string path = "/_request/" + std::to_string(i);
    EXPECT_FALSE(post(posted, path, kApp, std::string(1000, 'x')));
    EXPECT_FALSE(post(posted, mine, kFrame, "x"));
  }
  // Many paths handed out and never posted: only such paths are forgotten.
  std::string first_unposted = posted.hand_out("never-posted");
  for (int i = 0; i < 20; ++i) posted.hand_out("spare-" + std::to_string(i));
  EXPECT_FALSE(post(posted, first_unposted, kApp, "late"));
  EXPECT_EQ(posted.take(mine), "the page's large request");
}

TEST(PostedRequests, BoundsTheBytesHeldNotTheirNumber) {
  PostedRequests posted(1000, 16);
  std::string kept = posted.hand_out("a");
  ASSERT_TRUE(post(posted, kept, kApp, std::string(600, 'a')));
  // A second body that would pass the bound is dropped while it is read; the first stays.
  std::string large = posted.hand_out("b");
  ASSERT_TRUE(posted.start(large, kApp));
  EXPECT_TRUE(posted.grow(large, 300));
  EXPECT_FALSE(posted.grow(large, 200));
  EXPECT_FALSE(posted.finish(large, std::string(500, 'b')));
  EXPECT_EQ(posted.bytes(), 600u);
  // Small ones still fit beside it.
  std::string small = posted.hand_out("c");
  EXPECT_TRUE(post(posted, small, kApp, std::string(400, 'c')));
  EXPECT_EQ(posted.take(kept), std::string(600, 'a'));
  EXPECT_EQ(posted.take(small), std::string(400, 'c'));
  EXPECT_EQ(posted.bytes(), 0u);
}

TEST(PostedRequests, ANewPageForgetsWhatThePageBeforeItLeft) {
  PostedRequests posted(1000, 16);
  std::string left = posted.hand_out("a");
  ASSERT_TRUE(post(posted, left, kApp, std::string(900, 'a')));
  std::string reading = posted.hand_out("b");
  ASSERT_TRUE(posted.start(reading, kApp));
  posted.clear();
  EXPECT_EQ(posted.bytes(), 0u);
  EXPECT_FALSE(posted.take(left));
  // A body still being read for the old page is dropped when it arrives.
  EXPECT_FALSE(posted.grow(reading, 10));
  EXPECT_FALSE(posted.finish(reading, "late"));
  std::string next = posted.hand_out("c");
  EXPECT_TRUE(post(posted, next, kApp, std::string(900, 'c')));
}

}  // namespace
