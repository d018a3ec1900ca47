/*
 * Exercises the Dispatcher. invoke returns false for a name outside command_table; otherwise it
 * checks the arguments against that command's row, runs the handler inline, as a concurrent task
 * or in the ordered queue, and hands one Answer to the Responder. Channel messages and the channel
 * end reach the AppHost before that answer. RecordingHost logs host calls in order, and
 * PromiseResponder turns the answer into a future that tests can wait on from any thread. The
 * table tests install probe handlers that echo what they read, then send valid, missing, null and
 * wrong values for every argument.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace kvl {
namespace {

// Handlers on task threads can call the host concurrently, so each call appends under the mutex.
// The one-line entries let tests compare the order of messages, ends and handler steps.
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

// A second respond would make set_value throw future_error, so calls counts responses for tests to
// check it stays at one. It is atomic because respond runs on whichever thread finishes the
// command.
struct PromiseResponder : Responder {
  std::promise<Answer> promise;
  std::atomic<int> calls = 0;
  void respond(Answer answer) override {
    ++calls;
    promise.set_value(std::move(answer));
  }
};

// When invoke returns false the responder is never called, so the unknown-command text is built
// here instead of waiting on a future that would never be set.
Answer call(Dispatcher& d, std::string_view name, const json& args) {
  auto r = std::make_shared<PromiseResponder>();
  auto fut = r->promise.get_future();
  if (!d.invoke(name, args, r)) return Answer::error(unknown_command_text(name));
  return fut.get();
}

// Returns before the command runs, so several ordered calls can be queued before any answer is
// read.
std::future<Answer> start_call(Dispatcher& d, std::string_view name, const json& args) {
  auto r = std::make_shared<PromiseResponder>();
  auto fut = r->promise.get_future();
  EXPECT_TRUE(d.invoke(name, args, r)) << name;
  return fut;
}

// Valid arguments for the one streaming command, its events on `channel`.
json chat_stream_args(uint64_t channel) {
  // Every key the ai_chat_stream row asks for is present and well typed, so only the handler
  // decides the answer.
  return {{"id", 1},
          {"baseUrl", "b"},
          {"keyAccount", "k"},
          {"model", "m"},
          {"prompt", "p"},
          {"history", json::array()},
          {"onEvent", {{"__kvlChannel", channel}}}};
}

// Lookup is exact: a different case, a trailing blank and the empty name all miss, and the
// responder is left untouched.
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

// Adding or removing a command changes this count.
TEST(Dispatcher, TableHasFiftyOneCommands) {
  EXPECT_EQ(command_table().size(), 51u);
}

TEST(Dispatcher, ArgumentErrorsNameKeyCommandAndReason) {
  RecordingHost host;
  Dispatcher d(host);
  // These echo handlers replace the built ones, so the cases test argument checking alone. The
  // secrets_status case fails its argument check before any handler would run.
  d.set_handler("yt_comments",
                [](const Args& a, AppHost&) { return Answer::value(json(a.u32("sort"))); });
  d.set_handler("fetch_knowledge", [](const Args& a, AppHost&) {
    return Answer::value(json{a.opt_str("kind").has_value(), a.opt_str("must").has_value()});
  });
  struct Case {
    std::string name;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  // For u32, 4294967295 passes while 4294967296 and -1 are out of range, and 1.5 is refused by
  // type. An extra member is ignored. For opt_str, a null kind reads as absent while a given must
  // reads as present.
  const std::vector<Case> cases = {
      {"keep_awake", {{"on", true}}, Answer::Kind::Json, "false"},
      {"keep_awake",
       {{"on", "yes"}},
       Answer::Kind::Error,
       "invalid args `on` for command `keep_awake`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"keep_awake", json::object(), Answer::Kind::Error,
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
  // This handler is set after the case list is built but before the first call, so the keep_awake
  // cases reach it.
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
  // The exception's message is wrapped as "command <name> failed: <what>".
  d.set_handler("app_platform",
                [](const Args&, AppHost&) -> Answer { throw std::runtime_error("boom"); });
  Answer a = call(d, "app_platform", json::object());
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "command app_platform failed: boom");
}

TEST(Dispatcher, ChannelMessagesAndEndPrecedeTheAnswer) {
  RecordingHost host;
  Dispatcher d(host);
  // The handler logs its own end after sending. The expected log therefore shows the message
  // inside the handler and the end, with count 1, only after the handler returned; the first
  // message has index 0.
  d.set_handler("ai_chat_stream", [&host](const Args& a, AppHost&) {
    a.channel("onEvent").send({{"kind", "delta"}, {"text", "hi"}});
    std::lock_guard lock(host.mutex);
    host.log.push_back("handler done");
    return Answer::value(json("hi"));
  });
  json args = chat_stream_args(7);
  Answer a = call(d, "ai_chat_stream", args);
  EXPECT_EQ(a.body, "\"hi\"");
  std::vector<std::string> expected = {"msg 7#0 {\"kind\":\"delta\",\"text\":\"hi\"}",
                                       "handler done", "end 7 1"};
  EXPECT_EQ(host.log, expected);
}

// The store's commands leave the caller's thread free and still run one at a time, in the
// order asked: a read asked while a write is held waits for it and then sees it.
TEST(Dispatcher, OrderedCommandsRunOffTheCallersThreadOneAfterAnother) {
  RecordingHost host;
  Dispatcher d(host);
  std::promise<void> release_write;
  std::shared_future<void> write_released = release_write.get_future().share();
  std::mutex mutex;
  std::vector<std::string> seen;
  // writing is read by the other handlers under the same mutex; a read that saw it true would be
  // recorded with "during write".
  bool writing = false;
  const std::thread::id caller = std::this_thread::get_id();
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    seen.push_back(what);
  };
  d.set_handler("tavsync_write", [&](const Args&, AppHost&) {
    {
      std::lock_guard lock(mutex);
      writing = true;
    }
    write_released.wait();
    note(std::this_thread::get_id() == caller ? "write on caller" : "write");
    std::lock_guard lock(mutex);
    writing = false;
    return Answer::value(json(1));
  });
  for (const char* name : {"tavsync_read", "tavsync_sig", "tavsync_adopt"}) {
    // name is copied into each handler so every probe keeps its own label after the loop ends.
    d.set_handler(name, [&, name = std::string(name)](const Args&, AppHost&) {
      bool during_write = false;
      {
        std::lock_guard lock(mutex);
        during_write = writing;
      }
      note(name + (during_write ? " during write" : ""));
      return Answer::value(json(name));
    });
  }
  auto write = start_call(d, "tavsync_write", {{"root", "r"}, {"ds", "d"}, {"ops", json::array()}});
  auto read = start_call(d, "tavsync_read", {{"root", "r"}, {"ds", "d"}});
  auto sig = start_call(d, "tavsync_sig", {{"root", "r"}, {"ds", "d"}});
  auto adopt = start_call(d, "tavsync_adopt", {{"from", "a"}, {"to", "b"}, {"ds", "d"}});
  // Every invoke returned while the write is still held: the caller never waits for it.
  EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Only now may the write finish; the queue then runs the other three after it, in the order they
  // were invoked.
  release_write.set_value();
  EXPECT_EQ(write.get().body, "1");
  EXPECT_EQ(read.get().body, "\"tavsync_read\"");
  EXPECT_EQ(sig.get().body, "\"tavsync_sig\"");
  EXPECT_EQ(adopt.get().body, "\"tavsync_adopt\"");
  // wait_idle lets the workers settle before seen is read. The absence of "on caller" and "during
  // write" shows the write ran off the caller's thread and nothing overlapped it.
  d.wait_idle();
  EXPECT_EQ(seen, (std::vector<std::string>{"write", "tavsync_read", "tavsync_sig", "tavsync_adopt"}));
}

// At exit the program waits for the store's commands it accepted: the one running and the ones
// queued behind it all run; one that never ends lets the wait go at its bound.
TEST(Dispatcher, DrainingAtExitRunsEveryAcceptedOrderedCommand) {
  RecordingHost host;
  Dispatcher d(host);
  std::promise<void> release_read;
  std::shared_future<void> read_released = release_read.get_future().share();
  std::atomic<int> writes = 0;
  d.set_handler("tavsync_read", [&](const Args&, AppHost&) {
    read_released.wait();
    return Answer::null();
  });
  d.set_handler("tavsync_write", [&](const Args&, AppHost&) {
    ++writes;
    return Answer::value(json(1));
  });
  auto read = start_call(d, "tavsync_read", {{"root", "r"}, {"ds", "d"}});
  auto write = start_call(d, "tavsync_write", {{"root", "r"}, {"ds", "d"}, {"ops", json::array()}});
  // The read is held, so a 20 ms drain gives up and returns false, and the write queued behind the
  // read has not run yet.
  EXPECT_FALSE(d.drain_ordered(std::chrono::milliseconds(20)));
  EXPECT_EQ(writes, 0);

  release_read.set_value();
  // Once the read is released, the drain runs the queued write and returns true within its bound.
  EXPECT_TRUE(d.drain_ordered(std::chrono::seconds(50)));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(write.get().body, "1");
  EXPECT_EQ(read.get().body, "null");
}

TEST(Dispatcher, TakeOpenedEmptiesTheList) {
  // The opened list is process-wide: take returns what was pushed and leaves the list empty.
  push_opened_url("https://example.invalid/a");
  EXPECT_EQ(take_opened_urls().size(), 1u);
  EXPECT_TRUE(take_opened_urls().empty());
}

// A valid value of each argument type, a value of the wrong type with the reader's reason,
// and the reason for null.
struct TypeCase {
  json valid;
  json wrong;
  std::string wrong_reason;
  std::string null_reason;
};

// The valid values sit at the boundaries: 4294967295 for u32 and 2^64-1 for u64. In
// nlohmann::json, a braced list of pairs whose first items are strings builds an object. So {{"a",
// 1}} and the role/content pairs are maps, and {{"__kvlChannel", 3}} is a channel object with id
// 3. OptString has no null reason because null reads as absent.
TypeCase type_case(ArgType type) {
  switch (type) {
    case ArgType::String:
      return {"s", 7, "invalid type: integer `7`, expected a string",
              "invalid type: null, expected a string"};
    case ArgType::Bool:
      return {true, "yes", "invalid type: string \"yes\", expected a boolean",
              "invalid type: null, expected a boolean"};
    case ArgType::U32:
      return {4294967295u, "1", "invalid type: string \"1\", expected u32",
              "invalid type: null, expected u32"};
    case ArgType::U64:
      return {18446744073709551615ull, true, "invalid type: boolean `true`, expected u64",
              "invalid type: null, expected u64"};
    case ArgType::OptString:
      return {"o", false, "invalid type: boolean `false`, expected a string", ""};
    case ArgType::StringList:
      return {{"a", "b"},
              {{"a", 1}},
              "invalid type: map, expected a sequence",
              "invalid type: null, expected a sequence"};
    case ArgType::ChatHistory:
      // Entries of any shape pass; the chat command skips those that are not chat turns.
      return {json::parse(R"([{"role":"user","content":"hi"},{"role":"user"},7,null])"),
              {{"role", "user"}, {"content", "hi"}},
              "invalid type: map, expected a sequence",
              "invalid type: null, expected a sequence"};
    case ArgType::SyncOps:
      return {json::array({{{"r", "rec"}, {"f", "name"}, {"v", 1}}}), "x",
              "invalid type: string \"x\", expected a sequence",
              "invalid type: null, expected a sequence"};
    case ArgType::Channel:
      return {{{"__kvlChannel", 3}},
              5,
              "invalid type: integer `5`, expected a channel",
              "invalid type: null, expected a channel"};
  }
  // Reached only for a value outside the enumerators, since every listed type returns inside the
  // switch.
  return {};
}

// What a handler reads through the typed accessors, as JSON (a channel as its id).
json read_back(const CommandSpec& spec, const Args& a) {
  // Reads each row key through the accessor for its type, so a probe's answer can be compared key
  // by key with the arguments sent.
  json out = json::object();
  for (const ArgSpec& arg : spec.args) {
    std::string key(arg.key);
    switch (arg.type) {
      case ArgType::String:
        out[key] = a.str(key);
        break;
      case ArgType::Bool:
        out[key] = a.boolean(key);
        break;
      case ArgType::U32:
        out[key] = a.u32(key);
        break;
      case ArgType::U64:
        out[key] = a.u64(key);
        break;
      case ArgType::OptString:
        out[key] = a.opt_str(key) ? json(*a.opt_str(key)) : json(nullptr);
        break;
      case ArgType::StringList:
        out[key] = a.str_list(key);
        break;
      case ArgType::ChatHistory:
      case ArgType::SyncOps:
        out[key] = a.raw(key);
        break;
      case ArgType::Channel:
        out[key] = a.channel(key).id();
        break;
    }
  }
  return out;
}

// Every command with a handler that answers what it read.
void install_probes(Dispatcher& d) {
  // Every row gets a probe whether its command is built or not, so each command's argument reading
  // shows in its answer.
  for (const CommandSpec& spec : command_table()) {
    d.set_handler(spec.name,
                  [&spec](const Args& a, AppHost&) { return Answer::value(read_back(spec, a)); });
  }
}

// Calls and checks the request was answered exactly once, also for task commands.
Answer call_once(Dispatcher& d, std::string_view name, const json& args) {
  // wait_idle after the answer lets the answering thread finish, so any second respond from it is
  // counted before calls is checked.
  auto r = std::make_shared<PromiseResponder>();
  auto fut = r->promise.get_future();
  EXPECT_TRUE(d.invoke(name, args, r)) << name;
  Answer a = fut.get();
  d.wait_idle();
  EXPECT_EQ(r->calls, 1) << name;
  return a;
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  // Builds the common shape of every argument error text.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

TEST(DispatcherTable, EveryCommandChecksEveryArgument) {
  RecordingHost host;
  Dispatcher d(host);
  install_probes(d);
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    json valid = json::object();
    json expected = json::object();
    for (const ArgSpec& arg : spec.args) {
      // expected mirrors valid except for a channel, which reads back as its id 3.
      valid[std::string(arg.key)] = type_case(arg.type).valid;
      expected[std::string(arg.key)] =
          arg.type == ArgType::Channel ? json(3) : type_case(arg.type).valid;
    }

    // Valid arguments reach the handler as sent; members outside the table are ignored.
    json with_extra = valid;
    // An extra member outside the table must not change the answer.
    with_extra["zzExtra"] = {1, 2};
    Answer ok = call_once(d, spec.name, with_extra);
    ASSERT_EQ(ok.kind, Answer::Kind::Json) << ok.body;
    EXPECT_EQ(json::parse(ok.body), expected);

    for (const ArgSpec& arg : spec.args) {
      std::string key(arg.key);
      SCOPED_TRACE(key);
      TypeCase c = type_case(arg.type);
      // An optional string reads the same whether absent or null, so both calls must answer with
      // that key null; every other type must fail with its own text.
      bool optional = arg.type == ArgType::OptString;
      json expected_none = expected;
      expected_none[key] = nullptr;

      json absent = valid;
      absent.erase(key);
      Answer a = call_once(d, spec.name, absent);
      if (optional) {
        EXPECT_EQ(json::parse(a.body), expected_none);
      } else {
        EXPECT_EQ(a.kind, Answer::Kind::Error);
        EXPECT_EQ(a.body, argument_error(spec.name, key,
                                         "command " + std::string(spec.name) +
                                             " missing required key " + key));
      }

      json null_value = valid;
      null_value[key] = nullptr;
      a = call_once(d, spec.name, null_value);
      if (optional) {
        EXPECT_EQ(json::parse(a.body), expected_none);
      } else {
        EXPECT_EQ(a.body, argument_error(spec.name, key, c.null_reason));
      }

      json wrong = valid;
      wrong[key] = c.wrong;
      a = call_once(d, spec.name, wrong);
      EXPECT_EQ(a.kind, Answer::Kind::Error);
      EXPECT_EQ(a.body, argument_error(spec.name, key, c.wrong_reason));
    }
  }
}

// Cases are JSON text so that values such as 18446744073709551616 and 1e21 go through the parser
// as a caller's JSON would. An empty key means the call must succeed.
TEST(DispatcherTable, ValueEdgesGiveTheReadersTexts) {
  RecordingHost host;
  Dispatcher d(host);
  install_probes(d);
  struct Case {
    std::string command;
    std::string args;  // JSON text: big numbers must be parsed, not built
    std::string key;   // the failing key, empty when the call succeeds
    std::string reason;
  };
  const std::string chat =
      R"("id":1,"baseUrl":"b","keyAccount":"k","model":"m","prompt":"p","onEvent":{"__kvlChannel":1})";
  const std::string art = R"("artist":"a","title":"t","size":1)";
  // Floats are refused even when whole, as with "1.0" and "2e0". 18446744073709551616, one past
  // the u64 maximum, arrives as the float 18446744073709552000.0. A channel id of -1 or 1.5 makes
  // the whole object fail as a map. In ops, a missing r or v fails but a null or absent f passes,
  // and an element that is not an object fails against the struct.
  const std::vector<Case> cases = {
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":0})", "", ""},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":4294967295})", "", ""},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":4294967296})", "sort",
       "invalid value: integer `4294967296`, expected u32"},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":-1})", "sort",
       "invalid value: integer `-1`, expected u32"},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":1.0})", "sort",
       "invalid type: floating point `1.0`, expected u32"},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":2e0})", "sort",
       "invalid type: floating point `2.0`, expected u32"},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":-2.5})", "sort",
       "invalid type: floating point `-2.5`, expected u32"},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":1e-7})", "sort",
       "invalid type: floating point `0.0000001`, expected u32"},
      {"yt_comments", R"({"videoId":"v","pageToken":"","sort":1e21})", "sort",
       "invalid type: floating point `1000000000000000000000.0`, expected u32"},
      // The first failing argument in table order is the one named.
      {"yt_comments", R"({"pageToken":5,"sort":"x"})", "videoId",
       "command yt_comments missing required key videoId"},
      {"album_art_urls", R"({)" + art + R"(,"max":18446744073709551615})", "", ""},
      {"album_art_urls", R"({)" + art + R"(,"max":18446744073709551616})", "max",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"album_art_urls", R"({)" + art + R"(,"max":-9223372036854775808})", "max",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {"album_art", R"({)" + art + R"(,"order":[]})", "", ""},
      {"album_art", R"({)" + art + R"(,"order":["itunes",1]})", "order",
       "invalid type: integer `1`, expected a string"},
      {"album_art", R"({)" + art + R"(,"order":"itunes"})", "order",
       "invalid type: string \"itunes\", expected a sequence"},
      {"ai_chat_stream", "{" + chat + R"(,"history":[]})", "", ""},
      // History entries of any shape pass; the chat command skips those that are not turns.
      {"ai_chat_stream", "{" + chat + R"(,"history":[1]})", "", ""},
      {"ai_chat_stream", "{" + chat + R"(,"history":[{"content":"c"}]})", "", ""},
      {"ai_chat_stream", "{" + chat + R"(,"history":[{"role":1,"content":"c"}]})", "", ""},
      {"ai_chat_stream", "{" + chat + R"(,"history":{"role":"user","content":"c"}})", "history",
       "invalid type: map, expected a sequence"},
      {"ai_chat_stream",
       R"({"id":1,"baseUrl":"b","keyAccount":"k","model":"m","prompt":"p","history":[],"onEvent":{"__kvlChannel":-1}})",
       "onEvent", "invalid type: map, expected a channel"},
      {"ai_chat_stream",
       R"({"id":1,"baseUrl":"b","keyAccount":"k","model":"m","prompt":"p","history":[],"onEvent":{"__kvlChannel":1.5}})",
       "onEvent", "invalid type: map, expected a channel"},
      {"tavsync_write", R"({"root":"r","ds":"d","ops":[{"r":"a","v":null}]})", "", ""},
      {"tavsync_write", R"({"root":"r","ds":"d","ops":[{"r":"a","f":null,"v":[1]}]})", "", ""},
      {"tavsync_write", R"({"root":"r","ds":"d","ops":[{"r":"a"}]})", "ops", "missing field `v`"},
      {"tavsync_write", R"({"root":"r","ds":"d","ops":[{"f":"x","v":1}]})", "ops",
       "missing field `r`"},
      {"tavsync_write", R"({"root":"r","ds":"d","ops":[{"r":"a","f":2,"v":1}]})", "ops",
       "invalid type: integer `2`, expected a string"},
      {"tavsync_write", R"({"root":"r","ds":"d","ops":["a"]})", "ops",
       "invalid type: string \"a\", expected struct OpIn"},
      {"secrets_status", R"({"accounts":[null]})", "accounts",
       "invalid type: null, expected a string"},
      {"keep_awake", R"({"on":0})", "on", "invalid type: integer `0`, expected a boolean"},
      {"store_write", R"({"name":"n","text":["t"]})", "text",
       "invalid type: sequence, expected a string"},
      {"store_read", R"({"name":"\u00e9\"x"})", "", ""},
      // Arguments that are not an object lack every key.
      {"store_read", R"(["settings.json"])", "name",
       "command store_read missing required key name"},
      {"app_platform", R"([1])", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // call_once also checks that each case was answered exactly once.
    Answer a = call_once(d, c.command, json::parse(c.args));
    if (c.key.empty()) {
      EXPECT_EQ(a.kind, Answer::Kind::Json) << a.body;
    } else {
      EXPECT_EQ(a.kind, Answer::Kind::Error);
      EXPECT_EQ(a.body, argument_error(c.command, c.key, c.reason));
    }
  }
}

TEST(Dispatcher, UnbuiltCommandsStillCheckTheirArgumentsFirst) {
  RecordingHost host;
  Dispatcher d(host);
  // yt_search keeps its unbuilt handler here. A full set of arguments gets the not-available
  // answer, while a missing key gets the argument error instead.
  Answer a = call_once(d, "yt_search", {{"query", "q"}, {"pageToken", ""}});
  EXPECT_EQ(a.body, "command yt_search is not available in this build yet");
  a = call_once(d, "yt_search", {{"query", "q"}});
  EXPECT_EQ(a.body, argument_error("yt_search", "pageToken",
                                   "command yt_search missing required key pageToken"));
}

TEST(Dispatcher, ConcurrentTasksEachAnswerTheirOwnCaller) {
  RecordingHost host;
  Dispatcher d(host);
  std::mutex mutex;
  std::condition_variable opened;
  std::set<std::string> open_gates;
  d.set_handler("yt_video_meta", [&](const Args& a, AppHost&) {
    std::string id = a.str("videoId");
    std::unique_lock lock(mutex);
    // Each task blocks until its own id is in open_gates.
    opened.wait(lock, [&] { return open_gates.contains(id); });
    return Answer::value(json(id));
  });

  constexpr int kTasks = 8;
  std::vector<std::shared_ptr<PromiseResponder>> responders;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kTasks; ++i) {
    responders.push_back(std::make_shared<PromiseResponder>());
    answers.push_back(responders.back()->promise.get_future());
    // Returns while the task is still blocked: a task never holds up the caller.
    ASSERT_TRUE(
        d.invoke("yt_video_meta", {{"videoId", "v" + std::to_string(i)}}, responders.back()));
  }
  // Gates open from v7 down to v0. If tasks ran one after another, v0 would hold the worker until
  // its gate opened last, and v7 would time out after 5 s. Each answer arriving while every lower
  // one is still pending shows all eight ran at once and each reached its own responder.
  for (int i = kTasks - 1; i >= 0; --i) {
    {
      std::lock_guard lock(mutex);
      open_gates.insert("v" + std::to_string(i));
    }
    opened.notify_all();
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answers[i].get().body, "\"v" + std::to_string(i) + "\"");
    for (int j = 0; j < i; ++j) {
      EXPECT_EQ(answers[j].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
  }
  d.wait_idle();
  for (auto& r : responders) EXPECT_EQ(r->calls, 1);
}

TEST(Dispatcher, AThrowingStreamStillEndsItsChannelBeforeTheAnswer) {
  RecordingHost host;
  Dispatcher d(host);
  d.set_handler("ai_chat_stream", [](const Args& a, AppHost&) -> Answer {
    // Two messages go out before the throw. The channel is still ended with count 2, and the error
    // answer carries that pair in channels.
    a.channel("onEvent").send({{"kind", "delta"}});
    a.channel("onEvent").send({{"kind", "delta"}});
    throw std::runtime_error("stream broke");
  });
  json args = chat_stream_args(9);
  Answer a = call_once(d, "ai_chat_stream", args);
  EXPECT_EQ(a.body, "command ai_chat_stream failed: stream broke");
  std::vector<std::pair<uint64_t, uint64_t>> counts = {{9, 2}};
  EXPECT_EQ(a.channels, counts);
  std::vector<std::string> expected = {"msg 9#0 {\"kind\":\"delta\"}",
                                       "msg 9#1 {\"kind\":\"delta\"}", "end 9 2"};
  EXPECT_EQ(host.log, expected);
}

// Built level by level with moves: the test must not recurse on the depth itself.
json nested_arrays(int depth) {
  json value = json::array();
  // Starting from [] and wrapping depth-1 times gives depth arrays in all. nested_arrays(50) dumps
  // to 50 "[" followed by 50 "]", which is why the tavsync_write handler answers 100.
  for (int i = 1; i < depth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// A copy of a value this deep overflows the stack; the dispatcher must only ever move it.
TEST(Dispatcher, MovesArgumentsIntoTasksAndHandlersWithoutCopying) {
  RecordingHost host;
  Dispatcher d(host);
  d.set_handler("yt_search",  // a task
                [](const Args& a, AppHost&) { return Answer::value(json(a.str("query"))); });
  d.set_handler("store_read",  // a loop command
                [](const Args& a, AppHost&) { return Answer::value(json(a.str("name"))); });
  d.set_handler("tavsync_write", [](const Args& a, AppHost&) {
    return Answer::value(json(a.raw("ops").at(0).at("v").dump().size()));
  });
  struct Case {
    std::string_view name;
    json args;
  };
  std::vector<Case> cases;
  cases.push_back({"yt_search", {{"query", "q"}, {"pageToken", ""}}});
  cases.push_back({"store_read", {{"name", "q"}}});
  for (Case& c : cases) {
    std::string_view name = c.name;
    json args = std::move(c.args);
    // The 100000 levels sit in a key no handler reads, and args is moved into invoke so the test
    // itself never copies the deep value.
    args["extra"] = nested_arrays(100'000);
    auto r = std::make_shared<PromiseResponder>();
    auto answer = r->promise.get_future();
    ASSERT_TRUE(d.invoke(name, std::move(args), r));
    EXPECT_EQ(answer.get().body, "\"q\"") << name;
  }
  // A real argument nested 50 levels deep still reaches its handler whole.
  json op = {{"r", "rec"}};
  op["v"] = nested_arrays(50);
  json args = {{"root", "/r"}, {"ds", "d"}};
  args["ops"] = json::array();
  args["ops"].push_back(std::move(op));
  EXPECT_EQ(call(d, "tavsync_write", args).body, "100");
}

// A handler reading a key its table row lacks is a fault here, answered as an internal error
// instead of reading past the arguments it was given.
TEST(Dispatcher, ReadingAKeyOutsideTheTableRowIsAnInternalError) {
  struct Case {
    std::string_view accessor;
    std::function<void(const Args&)> read;
  };
  const std::vector<Case> cases = {
      {"str", [](const Args& a) { (void)a.str("nope"); }},
      {"boolean", [](const Args& a) { (void)a.boolean("nope"); }},
      {"u32", [](const Args& a) { (void)a.u32("nope"); }},
      {"u64", [](const Args& a) { (void)a.u64("nope"); }},
      {"str_list", [](const Args& a) { (void)a.str_list("nope"); }},
      {"channel", [](const Args& a) { (void)a.channel("nope"); }},
      // A key of another kind in the same row is still not a channel.
      {"channel of a string key", [](const Args& a) { (void)a.channel("prompt"); }},
  };
  RecordingHost host;
  Dispatcher d(host);
  for (const Case& c : cases) {
    // The handler is replaced for each case and captures c by reference; call_once waits for the
    // answer, so c outlives every run.
    d.set_handler("ai_chat_stream", [&c](const Args& a, AppHost&) {
      c.read(a);
      return Answer::null();
    });
    Answer a = call_once(d, "ai_chat_stream", chat_stream_args(3));
    EXPECT_EQ(a.kind, Answer::Kind::Error) << c.accessor;
    // prompt is in the row but as a string, so the channel read names prompt rather than nope.
    std::string key = c.accessor == "channel of a string key" ? "prompt" : "nope";
    EXPECT_EQ(a.body, "command ai_chat_stream failed: internal error: argument `" + key +
                          "` is not in the command's table row")
        << c.accessor;
  }
  // Keys the row has read as before, missing optional strings as absent.
  d.set_handler("fetch_knowledge", [](const Args& a, AppHost&) {
    // An optional key the caller left out reads as nullopt, so value_or gives "-".
    return Answer::value(json(a.str("query") + "|" + a.opt_str("kind").value_or("-")));
  });
  Answer a = call_once(d, "fetch_knowledge", {{"query", "q"}, {"provider", "p"}});
  EXPECT_EQ(a.body, "\"q|-\"");
}

TEST(Dispatcher, TableAsJsonListsEveryCommandWithItsKeysAndTypes) {
  // ordered_json keeps keys in insertion order, which makes the dump of the first entry a fixed
  // string.
  ordered_json table = command_table_json();
  ASSERT_EQ(table.size(), command_table().size());
  for (size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& spec = command_table()[i];
    EXPECT_EQ(table[i]["name"], spec.name);
    ASSERT_EQ(table[i]["args"].size(), spec.args.size()) << spec.name;
    for (size_t k = 0; k < spec.args.size(); ++k) {
      EXPECT_EQ(table[i]["args"][k]["key"], spec.args[k].key) << spec.name;
    }
  }
  EXPECT_EQ(dump_json(table[0]),
            R"({"name":"keep_awake","runs":"inline","args":[{"key":"on","type":"bool"}]})");
  // One command of each argument type and each way of running.
  std::string types;
  // These five commands together cover the three ways of running and every argument type, and
  // their lines come out in table order.
  for (const ordered_json& command : table) {
    std::string name = command["name"];
    if (name != "album_art" && name != "fetch_knowledge" && name != "ai_chat_stream" &&
        name != "tavsync_write" && name != "app_platform") {
      continue;
    }
    types += name + ":" + command["runs"].get<std::string>();
    for (const ordered_json& arg : command["args"]) types += " " + arg["type"].get<std::string>();
    types += "\n";
  }
  EXPECT_EQ(types,
            "album_art:task string string u32 string_list\n"
            "fetch_knowledge:task string string opt_string opt_string\n"
            "ai_chat_stream:task u64 string string string string chat_history channel\n"
            "tavsync_write:ordered string string sync_ops\n"
            "app_platform:inline\n");
}

}  // namespace
}  // namespace kvl
