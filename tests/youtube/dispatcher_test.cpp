// The YouTube commands as the page reaches them: through the dispatcher, answered as text.
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "fake_env.h"
#include "support/dispatch.h"
#include "youtube/commands.h"

namespace kvl::youtube {
namespace {

// Reaches the YouTube layer only the way the page does: commands are registered on a Dispatcher
// and called by name with JSON arguments, and each answer comes back as an Answer with a kind and
// a text body.
class ThroughTheDispatcher : public AgainstFakeYouTube {
 protected:
  Answer call(std::string_view name, const json& args) {
    // Blocks on the future from start_command, so every test sees the finished Answer and never a
    // command still running.
    return start_command(dispatcher, name, args).get();
  }
  void SetUp() override {
    // The base SetUp has to run first, so the fake is listening and the endpoints point at it
    // before any command can be registered or called.
    AgainstFakeYouTube::SetUp();
    register_youtube_commands(dispatcher);
  }
  // host is declared before dispatcher, so member order builds it first and it already exists when
  // dispatcher is constructed from it.
  NullHost host;
  Dispatcher dispatcher{host};
};

TEST_F(ThroughTheDispatcher, AnswersTheSevenCommands) {
  struct Case {
    std::string name;
    json args;
    std::string starts_with;
  };
  const std::vector<Case> cases = {
      {"yt_search", {{"query", "q"}, {"pageToken", ""}}, R"({"items":[{"videoId":"kvlVideo001",)"},
      {"yt_search_playlists",
       {{"query", "q"}, {"pageToken", ""}},
       R"({"items":[{"listId":"PLkvlRoadTrip01",)"},
      {"yt_video_meta", {{"videoId", "kvlVideo001"}}, R"({"published":"2021. 03. 04",)"},
      {"yt_playlist_items",
       {{"listId", "PLkvlRoadTrip01"}, {"pageToken", "playlist-page-2"}},
       R"({"items":[{"videoId":"kvlVideo016",)"},
      {"yt_playlist_meta", {{"listId", "PLkvlRoadTrip01"}}, R"({"channel":"Channel A",)"},
      {"yt_comments",
       {{"videoId", "kvlVideo001"}, {"pageToken", ""}, {"sort", 0}},
       R"({"items":[{"author":"@alice",)"},
      {"yt_comment_replies",
       {{"token", "replies-c1"}, {"pageToken", ""}},
       R"({"items":[{"author":"@frank",)"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.args);
    // EXPECT rather than ASSERT, so one failing command does not hide the others; the body is
    // printed to show what came back instead.
    EXPECT_EQ(a.kind, Answer::Kind::Json) << c.name << ": " << a.body;
    EXPECT_TRUE(a.body.starts_with(c.starts_with)) << c.name << ": " << a.body;
  }
}

TEST_F(ThroughTheDispatcher, AnswersFailuresAsPlainText) {
  // A non-empty pageToken sends yt_playlist_items to browse, so this 403 with an empty body must
  // come back as an Error whose body is the status line.
  fake.answer_with("/youtubei/v1/browse", 403, "");
  Answer a = call("yt_playlist_items", {{"listId", "PL"}, {"pageToken", "t"}});
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "YouTube browse HTTP 403 Forbidden");
}

TEST_F(ThroughTheDispatcher, WritesInvalidUtf8FromAPageWithoutFailing) {
  // The title holds an invalid byte pair; the lead byte must become the replacement sequence while
  // the byte after it is kept, and the answer stays Json.
  fake.answer_with(
      "/watch", 200,
      "ytInitialPlayerResponse = {\"videoDetails\":{\"title\":\"bad \xC3\x28 byte\"}};");
  Answer a = call("yt_video_meta", {{"videoId", "x"}});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  EXPECT_NE(a.body.find("bad \xEF\xBF\xBD( byte"), std::string::npos) << a.body;
}

TEST_F(ThroughTheDispatcher, SurvivesHostileNestingInAPage) {
  // 100000 levels of arrays wrap one renderer, and the same nesting is served on all three paths,
  // so search, playlist meta and comments each have to get through it.
  const int depth = 100000;
  std::string nested =
      std::string(depth, '[') + R"({"videoRenderer":{"videoId":"deep"}})" + std::string(depth, ']');
  fake.answer_with("/results", 200, "var ytInitialData = {\"a\":" + nested + "};");
  fake.answer_with("/playlist", 200, "var ytInitialData = {\"a\":" + nested + "};");
  fake.answer_with("/youtubei/v1/next", 200, "{\"a\":" + nested + "}", "application/json");
  Answer search = call("yt_search", {{"query", "q"}, {"pageToken", ""}});
  // Search still reaches the renderer at the bottom and fills every field it lacks with an empty
  // string.
  EXPECT_EQ(search.body,
            R"({"items":[{"videoId":"deep","title":"","channel":"","channelThumb":"",)"
            R"("thumb":"","published":"","views":"","length":""}],"nextPageToken":""})");
  Answer meta = call("yt_playlist_meta", {{"listId", "PL"}});
  EXPECT_EQ(meta.kind, Answer::Kind::Json) << meta.body;
  Answer comments = call("yt_comments", {{"videoId", "v"}, {"pageToken", ""}, {"sort", 1}});
  // With no comments found under the nesting, the answer is empty, marked disabled, and has an
  // empty total.
  EXPECT_EQ(comments.body, R"({"items":[],"nextPageToken":"","disabled":true,"total":""})");
}

}  // namespace
}  // namespace kvl::youtube
