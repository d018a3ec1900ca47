#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

namespace kvl {
namespace {

struct RecordingHost : AppHost {
  std::mutex mutex;
  std::vector<std::string> log;
  void emit_event(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex);
    log.push_back("event " + std::string(event) + " " + payload.dump());
  }
  void channel_message(uint64_t channel, uint64_t index, std::string text) override {
    std::lock_guard lock(mutex);
    log.push_back("msg " + std::to_string(channel) + "#" + std::to_string(index) + " " + text);
  }
  void channel_end(uint64_t channel, uint64_t count) override {
    std::lock_guard lock(mutex);
    log.push_back("end " + std::to_string(channel) + " " + std::to_string(count));
  }
};

struct PromiseResponder : Responder {
  std::promise<Answer> promise;
  int calls = 0;
  void respond(Answer answer) override {
    ++calls;
    promise.set_value(std::move(answer));
  }
};

Answer call(Dispatcher& d, std::string_view name, const json& args) {
  auto r = std::make_shared<PromiseResponder>();
  auto fut = r->promise.get_future();
  if (!d.invoke(name, args, r)) return Answer::error(unknown_command_text(name));
  return fut.get();
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  RecordingHost host;
  Dispatcher d(host);
  for (std::string_view name : {"Keep_awake", "keep_awake ", "nope", ""}) {
    auto r = std::make_shared<PromiseResponder>();
    EXPECT_FALSE(d.invoke(name, json::object(), r)) << name;
    EXPECT_EQ(r->calls, 0);
  }
  EXPECT_EQ(unknown_command_text("Keep_awake"), "Command Keep_awake not found");
}

TEST(Dispatcher, TableHasFiftyOneCommands) { EXPECT_EQ(command_table().size(), 51u); }

TEST(Dispatcher, ArgumentErrorsNameKeyCommandAndReason) {
  RecordingHost host;
  Dispatcher d(host);
  d.set_handler("yt_comments", [](const Args& a, AppHost&) {
    return Answer::value(json(a.u32("sort")));
  });
  d.set_handler("fetch_knowledge", [](const Args& a, AppHost&) {
    return Answer::value(json{a.opt_str("kind").has_value(), a.opt_str("must").has_value()});
  });
  struct Case {
    std::string name;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"keep_awake", {{"on", true}}, Answer::Kind::Json, "false"},
      {"keep_awake",
       {{"on", "yes"}},
       Answer::Kind::Error,
       "invalid args `on` for command `keep_awake`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"keep_awake",
       json::object(),
       Answer::Kind::Error,
       "invalid args `on` for command `keep_awake`: command keep_awake missing required key on"},
      {"yt_comments",
       {{"videoId", "v"}, {"pageToken", ""}, {"sort", 4294967296ull}},
       Answer::Kind::Error,
       "invalid args `sort` for command `yt_comments`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"yt_comments",
       {{"videoId", "v"}, {"pageToken", ""}, {"sort", -1}},
       Answer::Kind::Error,
       "invalid args `sort` for command `yt_comments`: invalid value: integer `-1`, expected u32"},
      {"yt_comments",
       {{"videoId", "v"}, {"pageToken", ""}, {"sort", 1.5}},
       Answer::Kind::Error,
       "invalid args `sort` for command `yt_comments`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"yt_comments",
       {{"videoId", "v"}, {"pageToken", ""}, {"sort", 4294967295u}, {"extra", 1}},
       Answer::Kind::Json,
       "4294967295"},
      {"fetch_knowledge", {{"query", "q"}, {"provider", "p"}}, Answer::Kind::Json, "[false,false]"},
      {"fetch_knowledge",
       {{"query", "q"}, {"provider", "p"}, {"kind", nullptr}, {"must", "m"}},
       Answer::Kind::Json,
       "[false,true]"},
      {"secrets_status",
       {{"accounts", {"a", 1}}},
       Answer::Kind::Error,
       "invalid args `accounts` for command `secrets_status`: invalid type: integer `1`, "
       "expected a string"},
  };
  d.set_handler("keep_awake", [](const Args& a, AppHost&) {
    (void)a.boolean("on");
    return Answer::value(json(false));
  });
  for (const Case& c : cases) {
    Answer a = call(d, c.name, c.args);
    EXPECT_EQ(a.kind, c.kind) << c.name << " " << c.args.dump();
    EXPECT_EQ(a.body, c.body) << c.name << " " << c.args.dump();
  }
}

TEST(Dispatcher, ThrowingHandlerIsAnsweredWithAnError) {
  RecordingHost host;
  Dispatcher d(host);
  d.set_handler("app_platform", [](const Args&, AppHost&) -> Answer {
    throw std::runtime_error("boom");
  });
  Answer a = call(d, "app_platform", json::object());
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "command app_platform failed: boom");
}

TEST(Dispatcher, ChannelMessagesAndEndPrecedeTheAnswer) {
  RecordingHost host;
  Dispatcher d(host);
  d.set_handler("ai_chat_stream", [&host](const Args& a, AppHost&) {
    a.channel("onEvent").send({{"kind", "delta"}, {"text", "hi"}});
    std::lock_guard lock(host.mutex);
    host.log.push_back("handler done");
    return Answer::value(json("hi"));
  });
  json args = {{"id", 1},         {"baseUrl", "b"}, {"keyAccount", "k"},
               {"model", "m"},    {"prompt", "p"},  {"history", json::array()},
               {"onEvent", {{"__kvlChannel", 7}}}};
  Answer a = call(d, "ai_chat_stream", args);
  EXPECT_EQ(a.body, "\"hi\"");
  std::vector<std::string> expected = {"msg 7#0 {\"kind\":\"delta\",\"text\":\"hi\"}", "handler done",
                                       "end 7 1"};
  EXPECT_EQ(host.log, expected);
}

TEST(Dispatcher, TakeOpenedEmptiesTheList) {
  push_opened_url("https://example.invalid/a");
  EXPECT_EQ(take_opened_urls().size(), 1u);
  EXPECT_TRUE(take_opened_urls().empty());
}

}  // namespace
}  // namespace kvl
