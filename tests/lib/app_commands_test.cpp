/*
 * Checks the commands that register_app_commands installs, calling them through a dispatcher on a
 * NullHost. call expects each future to be ready at once, since these commands answer inline. The
 * opened-URL list and the stream generation are process-wide, so the tests read them relative to
 * what was already there.
 */
#include "commands/app_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "support/dispatch.h"

namespace kvl {
namespace {

class AppCommands : public ::testing::Test {
 protected:
  AppCommands() { register_app_commands(dispatcher_); }

  // Inline commands answer before invoke returns.
  Answer call(std::string_view name, const json& args = json::object()) {
    auto fut = start_command(dispatcher_, name, args);
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
    return fut.get();
  }

  NullHost host_;
  Dispatcher dispatcher_{host_};
};

TEST_F(AppCommands, AnswerTheirFixedValues) {
  EXPECT_EQ(call("app_platform").body, "\"linux\"");
  EXPECT_EQ(call("keep_awake", {{"on", true}}).body, "false");
  EXPECT_EQ(call("keep_awake", {{"on", false}}).body, "false");
  EXPECT_EQ(call("keep_awake", {{"on", "true"}}).body,
            "invalid args `on` for command `keep_awake`: invalid type: string \"true\", expected "
            "a boolean");
}

// The first take empties whatever earlier tests left in the shared list.
TEST_F(AppCommands, TakeOpenedHandsOverTheListOnce) {
  take_opened_urls();
  push_opened_url("https://www.youtube.com/watch?v=a");
  push_opened_url("kvl://open?list=b");
  EXPECT_EQ(call("take_opened").body,
            R"(["https://www.youtube.com/watch?v=a","kvl://open?list=b"])");
  EXPECT_EQ(call("take_opened").body, "[]");
}

// Each stop moves the generation on by one even with no stream running; the unbuilt start leaves
// it unchanged.
TEST_F(AppCommands, RelayStreamStopMovesTheGenerationOnAndStartIsNotBuilt) {
  uint64_t before = stream_generation().load();
  EXPECT_EQ(call("relay_stream_stop").body, "null");
  EXPECT_EQ(call("relay_stream_stop").body, "null");
  EXPECT_EQ(stream_generation().load(), before + 2);
  Answer start = call("relay_stream_start", {{"root", "/r"}, {"ds", "d"}, {"url", "http://x"}});
  EXPECT_EQ(start.kind, Answer::Kind::Error);
  EXPECT_EQ(start.body, "command relay_stream_start is not available in this build yet");
  EXPECT_EQ(stream_generation().load(), before + 2);
}

}  // namespace
}  // namespace kvl
