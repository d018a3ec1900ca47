/*
 * Checks each page call against its table row, moves the JSON arguments into an Args map and runs
 * the handler where the row's run mode says, answering through the Responder once. Control goes
 * from invoke to run, then to decode_args and the handler, then to end_channels so that end
 * markers precede the answer, and finally to respond. Task commands each get a detached thread;
 * ordered ones share a single worker fed from a queue. Both count in running_tasks_ under
 * tasks_mutex_, which wait_idle, drain_ordered and the destructor wait on.
 */
#include "lib/dispatcher.h"

#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

namespace kvl {
namespace {

// A number as the argument errors show it: the shortest digits that read back the same,
// written out without an exponent and always with a decimal point (1.5, 1.0,
// 18446744073709552000.0).
std::string float_text(double value) {
  std::array<char, 32> buffer;
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                           std::chars_format::scientific)
                 .ptr;
  std::string scientific(buffer.data(), end);  // "-1.8446744073709552e+19"
  std::string sign = scientific.front() == '-' ? "-" : "";
  auto e = scientific.find('e');
  // The mantissa without sign or exponent; dropping its point leaves only the significant digits.
  std::string digits = scientific.substr(sign.size(), e - sign.size());
  std::erase(digits, '.');
  long point = std::stol(scientific.substr(e + 1)) + 1;  // digits before the decimal point
  auto count = static_cast<long>(digits.size());
  // Traced: 1.5 prints "1.5e+00", giving digits "15" and point 1, so the last branch gives "1.5".
  // 1.0 gives digits "1" and point 1, so the second branch pads to "1.0". 0.001 prints "1e-03"
  // with point -2, so the first branch gives "0.001".
  if (point <= 0) return sign + "0." + std::string(-point, '0') + digits;
  if (point >= count) return sign + digits + std::string(point - count, '0') + ".0";
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

// Describes a JSON value the way the argument errors name what they found.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return "string " + dump_json(v);
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::null:
      return "null";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::optional<std::string> check_unsigned(const json& v, uint64_t max, std::string_view name) {
  // Parsed text gives unsigned numbers for non-negative integers; built values may be signed.
  if (v.is_number_integer()) {
    // A non-negative signed value reads correctly as uint64, so only negative signed values need
    // their own test. For example, 4294967296 as a u32 gives "invalid value: integer `4294967296`,
    // expected u32".
    bool negative = !v.is_number_unsigned() && v.get<int64_t>() < 0;
    if (negative || v.get<uint64_t>() > max) {
      return "invalid value: integer `" + v.dump() + "`, expected " + std::string(name);
    }
    return std::nullopt;
  }
  return invalid_type(v, name);
}

std::optional<std::string> check_string_field(const json& obj, std::string_view field,
                                              bool optional) {
  auto it = obj.find(field);
  // An optional field passes when absent or null. A required null field is present, so it fails
  // the string test below instead.
  if (it == obj.end() || (optional && it->is_null())) {
    if (optional) return std::nullopt;
    return "missing field `" + std::string(field) + "`";
  }
  if (!it->is_string()) return invalid_type(*it, "a string");
  return std::nullopt;
}

// One write operation: an object {r, f, v} whose members are looked at in key order (f, r, v),
// or an array [r, f, v] whose elements are looked at first and its length after.
std::optional<std::string> check_sync_op(const json& op) {
  // Only f may be null. r must be a string, and v may hold any value; only its presence is
  // checked.
  if (op.is_object()) {
    if (auto e = check_string_field(op, "f", true)) return e;
    if (auto r = op.find("r"); r != op.end() && !r->is_string()) {
      return invalid_type(*r, "a string");
    }
    if (!op.contains("r")) return std::string("missing field `r`");
    if (!op.contains("v")) return std::string("missing field `v`");
    return std::nullopt;
  }
  if (!op.is_array()) return invalid_type(op, "struct OpIn");
  // Array form: element 0 (r) must be a string and element 1 (f) a string or null; element 2 is
  // not checked. Types are checked before length, so [1] reports the type of 1, while ["a"]
  // reports "invalid length 1".
  if (op.size() >= 1 && !op[0].is_string()) return invalid_type(op[0], "a string");
  if (op.size() >= 2 && !op[1].is_null() && !op[1].is_string()) {
    return invalid_type(op[1], "a string");
  }
  if (op.size() < 3) {
    return "invalid length " + std::to_string(op.size()) + ", expected struct OpIn with 3 elements";
  }
  if (op.size() > 3) {
    return "invalid length " + std::to_string(op.size()) + ", expected fewer elements in array";
  }
  return std::nullopt;
}

// Checks one argument value; returns the reader's reason when it does not fit.
std::optional<std::string> check_value(ArgType type, const json& v) {
  switch (type) {
    // An OptString reaches here only when non-null; decode handles absent and null keys before
    // checking.
    case ArgType::String:
    case ArgType::OptString:
      if (!v.is_string()) return invalid_type(v, "a string");
      return std::nullopt;
    case ArgType::Bool:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return std::nullopt;
    case ArgType::U32:
      return check_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32");
    case ArgType::U64:
      return check_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64");
    case ArgType::StringList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // The first element that is not a string is the one reported.
      for (const json& item : v) {
        if (!item.is_string()) return invalid_type(item, "a string");
      }
      return std::nullopt;
    case ArgType::ChatHistory:
      // Any values: the chat command skips the entries that are not chat turns.
      if (!v.is_array()) return invalid_type(v, "a sequence");
      return std::nullopt;
    case ArgType::SyncOps:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const json& item : v) {
        if (auto e = check_sync_op(item)) return e;
      }
      return std::nullopt;
    case ArgType::Channel: {
      // The id lives in a __kvlChannel member. The iterator is used only when v is an object,
      // because the test below stops at the first failing condition.
      auto id = v.is_object() ? v.find("__kvlChannel") : json::const_iterator{};
      if (!v.is_object() || id == v.end() || !id->is_number_integer() || id->get<int64_t>() < 0) {
        return invalid_type(v, "a channel");
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// What raw returns for a missing key; it lives at namespace scope, so the returned reference stays
// valid.
const json kNull = nullptr;

}  // namespace

// Walks the row's arguments in table order and stops at the first failure, so only one error is
// reported. Keys the row lacks are ignored, and arguments that are not an object leave every key
// missing.
struct ArgDecoder {
  static Result<Args> decode(const CommandSpec& spec, json& args, AppHost& host) {
    Args out;
    for (const ArgSpec& arg : spec.args) {
      auto argument_error = [&](const std::string& reason) {
        return CommandError::other("invalid args `" + std::string(arg.key) + "` for command `" +
                                   std::string(spec.name) + "`: " + reason);
      };
      json* value = nullptr;
      if (args.is_object()) {
        if (auto it = args.find(arg.key); it != args.end()) value = &*it;
      }
      // An absent or null OptString is stored as null, so opt_str and raw still find the key. Any
      // other absent key fails, e.g. "invalid args `on` for command `keep_awake`: command
      // keep_awake missing required key on".
      if (value == nullptr || (arg.type == ArgType::OptString && value->is_null())) {
        if (arg.type == ArgType::OptString) {
          out.values_.emplace(std::string(arg.key), nullptr);
          continue;
        }
        return argument_error("command " + std::string(spec.name) + " missing required key " +
                              std::string(arg.key));
      }
      if (auto reason = check_value(arg.type, *value)) return argument_error(*reason);
      // The id was already checked to be a non-negative integer, so it reads as uint64 unchanged.
      if (arg.type == ArgType::Channel) {
        uint64_t id = value->at("__kvlChannel").get<uint64_t>();
        out.channels_.emplace(std::string(arg.key), std::make_shared<Channel>(host, id));
      }
      out.values_.emplace(std::string(arg.key), std::move(*value));
    }
    return out;
  }
};

// The index is taken and the host called under one lock, so the host sees 0, 1, 2 in order even
// when several threads send. Sends after end are dropped.
void Channel::send(const ordered_json& message) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  host_->channel_message(id_, next_index_++, dump_json(message));
}

// Indices start at 0, so the next index is also the count sent.
uint64_t Channel::sent() const {
  std::lock_guard lock(mutex_);
  return next_index_;
}

// The marker carries the count so far; after three sends it reports 3. A second call does nothing.
void Channel::end() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  host_->channel_end(id_, next_index_);
}

namespace {

// A handler reading a key its table row lacks is a fault in this program, not in the page's call.
[[noreturn]] void missing_key(std::string_view key) {
  throw std::logic_error("internal error: argument `" + std::string(key) +
                         "` is not in the command's table row");
}

}  // namespace

const json& Args::value(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) missing_key(key);
  return it->second;
}
const std::string& Args::str(std::string_view key) const {
  return value(key).get_ref<const std::string&>();
}
bool Args::boolean(std::string_view key) const {
  return value(key).get<bool>();
}
// The decoder rejected values above the uint32 maximum, so for a decoded argument the cast keeps
// every bit.
uint32_t Args::u32(std::string_view key) const {
  return static_cast<uint32_t>(value(key).get<uint64_t>());
}
uint64_t Args::u64(std::string_view key) const {
  return value(key).get<uint64_t>();
}
// Unlike value, a missing key gives nullopt here instead of throwing.
std::optional<std::string> Args::opt_str(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.is_null()) return std::nullopt;
  return it->second.get<std::string>();
}
std::vector<std::string> Args::str_list(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}
const json& Args::raw(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? kNull : it->second;
}
// Can move from a const method because values_ is mutable.
json Args::take_raw(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? json(nullptr) : std::move(it->second);
}
Channel& Args::channel(std::string_view key) const {
  auto it = channels_.find(key);
  if (it == channels_.end()) missing_key(key);
  return *it->second;
}
// Each channel is ended before it is counted, so sent() is final; the list follows the key order
// of channels_.
std::vector<std::pair<uint64_t, uint64_t>> Args::end_channels() const {
  std::vector<std::pair<uint64_t, uint64_t>> counts;
  for (auto& [key, channel] : channels_) {
    channel->end();
    counts.emplace_back(channel->id(), channel->sent());
  }
  return counts;
}

Result<Args> decode_args(const CommandSpec& spec, json args, AppHost& host) {
  return ArgDecoder::decode(spec, args, host);
}

std::string unknown_command_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Every table command starts with a placeholder that answers an error. So invoke always finds a
// handler for a table name, and set_handler can refuse other names.
Dispatcher::Dispatcher(AppHost& host) : host_(host) {
  for (const CommandSpec& spec : command_table()) {
    std::string name(spec.name);
    handlers_[name] = [name](const Args&, AppHost&) {
      return Answer::error("command " + name + " is not available in this build yet");
    };
  }
}

// Waiting first leaves the ordered queue empty, so once stopping_ is set the worker's loop returns
// at its next check.
Dispatcher::~Dispatcher() {
  wait_idle();
  {
    std::lock_guard lock(tasks_mutex_);
    stopping_ = true;
  }
  ordered_ready_.notify_all();
  if (ordered_worker_.joinable()) ordered_worker_.join();
}

void Dispatcher::set_handler(std::string_view name, Handler handler) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    throw std::logic_error("no command named " + std::string(name) + " in the table");
  }
  it->second = std::move(handler);
}

Handler Dispatcher::handler(std::string_view name) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    throw std::logic_error("no command named " + std::string(name) + " in the table");
  }
  return it->second;
}

// A decoding failure answers the argument error without calling the handler. A handler exception,
// including the logic_error for a key missing from the row, becomes an error naming the command.
// Channels are ended after the handler, so their end markers reach the host before respond.
void Dispatcher::run(const CommandSpec& spec, const Handler& handler, json args,
                     const std::shared_ptr<Responder>& responder) {
  Answer answer;
  auto decoded = decode_args(spec, std::move(args), host_);
  if (!decoded.ok()) {
    answer = Answer::failure(decoded.error());
  } else {
    try {
      answer = handler(decoded.value(), host_);
    } catch (const std::exception& e) {
      answer = Answer::error("command " + std::string(spec.name) + " failed: " + e.what());
    } catch (...) {
      answer = Answer::error("command " + std::string(spec.name) + " failed");
    }
    answer.channels = decoded.value().end_channels();
  }
  responder->respond(std::move(answer));
}

bool Dispatcher::invoke(std::string_view name, json args, std::shared_ptr<Responder> responder) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  // The handler is copied into each job, so a later set_handler leaves calls already accepted
  // unchanged.
  const Handler& handler = handlers_.find(spec->name)->second;
  if (spec->runs == Runs::Ordered) {
    queue_ordered([this, spec, handler, args = std::move(args), responder]() mutable {
      run(*spec, handler, std::move(args), responder);
    });
    return true;
  }
  // Loop and Inline both run here on the caller's thread.
  if (spec->runs != Runs::Task) {
    run(*spec, handler, std::move(args), responder);
    return true;
  }
  {
    // Counted before the thread starts, so wait_idle cannot see zero while the task is still being
    // launched.
    std::lock_guard lock(tasks_mutex_);
    ++running_tasks_;
  }
  auto task_done = [this] {
    std::lock_guard lock(tasks_mutex_);
    if (--running_tasks_ == 0) tasks_idle_.notify_all();
  };
  // One thread per task: tasks are few, mostly waiting on the network, and a long stream
  // must never hold up another command.
  try {
    // after_task_ runs after the answer and task_done comes last, so wait_idle returns only once
    // the hook has finished.
    std::thread([this, spec, handler, args = std::move(args), responder, task_done]() mutable {
      run(*spec, handler, std::move(args), responder);
      if (after_task_) after_task_();
      task_done();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to run it on: still answer, once.
    task_done();
    responder->respond(
        Answer::error("command " + std::string(spec->name) + " failed: " + e.what()));
  }
  return true;
}

// Both counters rise under the lock before the job is queued, so wait_idle and drain_ordered count
// it at once. The worker starts with the first job.
void Dispatcher::queue_ordered(std::function<void()> job) {
  std::unique_lock lock(tasks_mutex_);
  ++running_tasks_;
  ++ordered_left_;
  ordered_jobs_.push_back(std::move(job));
  if (!ordered_worker_.joinable()) {
    try {
      ordered_worker_ = std::thread([this] { run_ordered_jobs(); });
    } catch (const std::system_error&) {
      // No thread to run it on: run here rather than never answer.
      std::function<void()> waiting = std::move(ordered_jobs_.back());
      ordered_jobs_.pop_back();
      // The lock is released while the job runs so others can queue; the counters are lowered
      // afterwards. after_task_ is not called on this path.
      lock.unlock();
      waiting();
      lock.lock();
      --ordered_left_;
      if (--running_tasks_ == 0) tasks_idle_.notify_all();
      return;
    }
  }
  ordered_ready_.notify_one();
}

void Dispatcher::run_ordered_jobs() {
  std::unique_lock lock(tasks_mutex_);
  for (;;) {
    // Returns only when stopping with an empty queue, so jobs still waiting when stopping_ is set
    // run first.
    ordered_ready_.wait(lock, [this] { return stopping_ || !ordered_jobs_.empty(); });
    if (ordered_jobs_.empty()) return;
    std::function<void()> job = std::move(ordered_jobs_.front());
    ordered_jobs_.pop_front();
    // The job runs unlocked, so new ordered commands can be queued meanwhile and still run
    // strictly after it.
    lock.unlock();
    job();
    job = nullptr;  // the command's arguments go before the memory is handed back
    if (after_task_) after_task_();
    lock.lock();
    --ordered_left_;
    --running_tasks_;
    // Wakes wait_idle and drain_ordered; they share tasks_idle_ and each rechecks its own counter.
    tasks_idle_.notify_all();
  }
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(tasks_mutex_);
  tasks_idle_.wait(lock, [this] { return running_tasks_ == 0; });
}

// Only ordered jobs count here, so a long task does not delay the return. Returns false if jobs
// remain when the limit passes.
bool Dispatcher::drain_ordered(std::chrono::milliseconds limit) {
  std::unique_lock lock(tasks_mutex_);
  return tasks_idle_.wait_for(lock, limit, [this] { return ordered_left_ == 0; });
}

namespace {
std::mutex g_opened_mutex;
std::vector<std::string> g_opened;
}  // namespace

void push_opened_url(std::string url) {
  std::lock_guard lock(g_opened_mutex);
  g_opened.push_back(std::move(url));
}

// Swapping under the lock hands over every link so far and leaves the list empty, so each link is
// taken once.
std::vector<std::string> take_opened_urls() {
  std::vector<std::string> taken;
  std::lock_guard lock(g_opened_mutex);
  taken.swap(g_opened);
  return taken;
}

// Initialised once on first use and shared by every caller.
std::atomic<uint64_t>& stream_generation() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

}  // namespace kvl
