// The one door from the page to native code: a command name plus one JSON object of
// arguments, answered exactly once with JSON, raw bytes or an error text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <deque>
#include <thread>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace kvl {

struct Answer {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string body;  // JSON text, raw bytes or the error text
  // For each channel argument: its id and how many messages were sent. The page holds the
  // answer back until it has delivered that many, whatever order the transport kept.
  std::vector<std::pair<uint64_t, uint64_t>> channels;

  static Answer json_text(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static Answer null() { return {Kind::Json, "null", {}}; }
  static Answer bytes(std::string data) { return {Kind::Bytes, std::move(data), {}}; }
  static Answer error(std::string text) { return {Kind::Error, std::move(text), {}}; }
  static Answer value(const ordered_json& v) { return json_text(dump_json(v)); }
  static Answer value(const json& v) { return json_text(dump_json(v)); }
  static Answer failure(const CommandError& e) { return error(command_error_text(e)); }

  // A command's result: records convert through their to_json, errors through their page text.
  template <class T>
  static Answer from(const Result<T>& r) {
    if (!r.ok()) return failure(r.error());
    if constexpr (std::is_same_v<T, Unit>) {
      return null();
    } else {
      ordered_json j = r.value();
      return value(j);
    }
  }
};

// Where an answer goes. Implementations hand it to the page's thread; called exactly once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(Answer answer) = 0;
};

// What commands may ask of the running application (the "application handle").
class AppHost {
 public:
  virtual ~AppHost() = default;
  // A named event to the page; callable from any thread.
  virtual void emit_event(std::string_view event, const json& payload) = 0;
  // One message of an ordered channel; `index` counts from 0. Callable from any thread.
  virtual void channel_message(uint64_t channel, uint64_t index, std::string json_text) = 0;
  // The end marker, after `count` messages. Sent before the owning command's answer.
  virtual void channel_end(uint64_t channel, uint64_t count) = 0;
};

// An ordered channel to the page, handed to a command as an argument.
class Channel {
 public:
  Channel(AppHost& host, uint64_t id) : host_(&host), id_(id) {}
  uint64_t id() const { return id_; }
  void send(const ordered_json& message);
  void end();  // idempotent; the dispatcher calls it before answering
  uint64_t sent() const;

 private:
  AppHost* host_;
  uint64_t id_;
  mutable std::mutex mutex_;
  uint64_t next_index_ = 0;
  bool ended_ = false;
};

// Loop: on the thread that delivers the page's message. Task: on a thread of its own.
// Ordered: on the one worker that runs such commands one after another in the order asked, so
// files of unbounded size are read and written off the window's thread and a read asked after
// a write sees it.
enum class Runs { Loop, Task, Inline, Ordered };

enum class ArgType { String, Bool, U32, U64, OptString, StringList, ChatHistory, SyncOps, Channel };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
};

// The 51 commands, their arguments in decoding order and how each runs.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);
// The table as the page's check reads it: [{name, runs, args: [{key, type}]}] in table order,
// with types "string", "bool", "u32", "u64", "opt_string", "string_list", "chat_history",
// "sync_ops" and "channel", and runs "loop", "task" or "inline".
ordered_json command_table_json();

// Arguments already checked against the command's table entry. Reading a key the entry lacks
// throws std::logic_error ("internal error: ..."), which the dispatcher answers as the
// command's failure.
class Args {
 public:
  const std::string& str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  uint64_t u64(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  std::vector<std::string> str_list(std::string_view key) const;
  const json& raw(std::string_view key) const;  // records: chat history, sync operations
  // Moves a record argument out, for a handler that keeps its parts (a copy recurses on the
  // depth of what the page sent). Later reads of the key see null.
  json take_raw(std::string_view key) const;
  Channel& channel(std::string_view key) const;
  // Sends the end marker of every channel argument and lists (id, messages sent) for each;
  // the dispatcher does this before answering.
  std::vector<std::pair<uint64_t, uint64_t>> end_channels() const;

 private:
  friend struct ArgDecoder;
  const json& value(std::string_view key) const;
  mutable std::map<std::string, json, std::less<>> values_;
  std::map<std::string, std::shared_ptr<Channel>, std::less<>> channels_;
};

// Checks `args` against `spec`; on failure answers the argument error text. The values are
// moved out of `args`, never copied: a copy recurses on the depth of what the page sent.
Result<Args> decode_args(const CommandSpec& spec, json args, AppHost& host);

std::string unknown_command_text(std::string_view name);

using Handler = std::function<Answer(const Args& args, AppHost& app)>;

class Dispatcher {
 public:
  explicit Dispatcher(AppHost& host);
  ~Dispatcher();  // waits for running tasks
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Replaces the handler of a command of the table (unknown names are a programming error).
  void set_handler(std::string_view name, Handler handler);
  // The handler of a command of the table, for a test program that wraps one.
  Handler handler(std::string_view name) const;

  // Returns false, without answering, for a name outside the table; the caller then answers
  // unknown_command_text(name). Loop and inline commands answer before this returns; task
  // and ordered commands answer from a worker thread when they end.
  bool invoke(std::string_view name, json args, std::shared_ptr<Responder> responder);

  // Blocks until no task or ordered command is running or waiting (tests, orderly shutdown).
  void wait_idle();

  // At exit: blocks until every ordered command accepted so far has run, or `limit` has passed;
  // true when none is left. Task commands (network, streams) are not waited for.
  bool drain_ordered(std::chrono::milliseconds limit);

  // Runs on the worker's thread after every task or ordered command has answered (the program
  // hands the memory of large answers and reads back to the system there). Set before the
  // first invoke.
  void set_after_task(std::function<void()> hook) { after_task_ = std::move(hook); }

 private:
  void run(const CommandSpec& spec, const Handler& handler, json args,
           const std::shared_ptr<Responder>& responder);
  void queue_ordered(std::function<void()> job);
  void run_ordered_jobs();

  AppHost& host_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::mutex tasks_mutex_;
  std::condition_variable tasks_idle_;
  int running_tasks_ = 0;
  std::function<void()> after_task_;
  // Ordered commands, waiting in the order asked; guarded by tasks_mutex_.
  std::deque<std::function<void()>> ordered_jobs_;
  int ordered_left_ = 0;  // waiting or running
  std::condition_variable ordered_ready_;
  bool stopping_ = false;
  std::thread ordered_worker_;  // started with the first ordered command
};

// Links handed to the program, taken by `take_opened`.
void push_opened_url(std::string url);
std::vector<std::string> take_opened_urls();

// Starting or stopping a relay stream increments this; a stream ends when it changes.
std::atomic<uint64_t>& stream_generation();

}  // namespace kvl
