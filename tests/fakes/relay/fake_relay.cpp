/*
 * Serves a fake sync relay over HTTP. The constructor sends health, push, pull and stream through
 * intercepted(), which applies the test switches first, while /__control skips it so a hung or
 * token-guarded fake can still be steered. All state sits behind mutex_, and changed_ wakes every
 * waiter on any change: hanging requests, stream providers and wait_for_streams(). Ops enter
 * through push(), add_op() or inject(); each takes the dataset's next sequence number, is kept as
 * its wire JSON and is queued at once to the open streams on that dataset, so pull() and stream()
 * read the same list. stop() releases whatever is waiting before the server shuts down.
 */
#include "fakes/relay/fake_relay.h"

#include <zlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <random>
#include <thread>

namespace kvl::fakes {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Takes the stamp as the text between the first "t":" and the next quote of the raw line, without
// parsing it as JSON; a line with no such key or no closing quote gives "".
std::string stamp_of(const std::string& line) {
  size_t at = line.find("\"t\":\"");
  if (at == std::string::npos) return "";
  size_t start = at + 5;
  size_t end = line.find('"', start);
  return end == std::string::npos ? "" : line.substr(start, end - start);
}

// A missing parameter, or one stoll cannot read, gives the fallback; stoll reads a leading number,
// so "12x" gives 12.
int64_t query_int(const httplib::Request& req, const char* key, int64_t fallback) {
  if (!req.has_param(key)) return fallback;
  try {
    return std::stoll(req.get_param_value(key));
  } catch (...) {
    return fallback;
  }
}

// Frames one server-sent event; the blank line at the end is what lets the client dispatch it.
std::string event_text(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

std::string error_body(const std::string& error) {
  return json{{"error", error}}.dump();
}

}  // namespace

std::optional<std::string> gunzip(const std::string& bytes) {
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer rather than a zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[65536];
  int code = Z_OK;
  // Inflates through a 64 KiB buffer until the stream ends or fails; only Z_STREAM_END counts as
  // success, so truncated or corrupt input gives nullopt.
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Past 256 MiB of output the inflate is given up as if memory ran out, which ends the loop and
    // yields nullopt.
    if (out.size() > (256u << 20)) code = Z_MEM_ERROR;
    // With no input left, inflate cannot make progress, so the data was cut short; breaking here
    // stops the loop from spinning.
    if (code == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (code != Z_STREAM_END) return std::nullopt;
  return out;
}

FakeRelay::FakeRelay() {
  // A relay that restarts without its data is a new store: its epochs must differ from the
  // ones its clients remember, as a real relay's do.
  std::random_device random;
  // Seventeen bytes hold the sixteen hex digits from two random_device draws plus the terminator.
  char tag[17];
  std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
  instance_ = tag;
  server_.set_worker_threads(24);
  server_.serve_request_log();
  server_.get("/v1/health", [this](const httplib::Request& req, httplib::Response& res) {
    if (!intercepted(req, res)) res.set_content(R"({"ver":"fake-relay"})", "application/json");
  });
  server_.post("/v1/push", [this](const httplib::Request& req, httplib::Response& res) {
    if (!intercepted(req, res)) push(req, res);
  });
  server_.get("/v1/pull", [this](const httplib::Request& req, httplib::Response& res) {
    if (!intercepted(req, res)) pull(req, res);
  });
  server_.get("/v1/stream", [this](const httplib::Request& req, httplib::Response& res) {
    if (!intercepted(req, res)) stream(req, res);
  });
  // Control requests skip intercepted(), so hang(), delay(), a required token and canned answers
  // never block the channel that turns them off.
  server_.post("/__control", [this](const httplib::Request& req, httplib::Response& res) {
    control(req, res);
  });
}

FakeRelay::~FakeRelay() {
  stop();
}

bool FakeRelay::start(int port) {
  {
    std::lock_guard lock(mutex_);
    // Cleared so a fake that was stopped can serve again; left set, every request would get 503.
    stopping_ = false;
  }
  return server_.start(port);
}

void FakeRelay::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set and broadcast before the server stops, so requests parked in intercepted() answer 503
    // and stream providers return false instead of holding their threads.
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
}

std::vector<RecordedRequest> FakeRelay::requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    // Paths beginning "/__" are the control and log endpoints, kept out of what tests inspect.
    if (!r.path.starts_with("/__")) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> FakeRelay::targets(const std::string& path) const {
  std::vector<std::string> out;
  for (const auto& r : requests()) {
    if (r.path == path) out.push_back(r.target());
  }
  return out;
}

FakeRelay::Dataset& FakeRelay::dataset(const std::string& ds) {
  // The first mention of a name, by a push, pull, stream or switch, creates the dataset with
  // counter 0 and a fresh epoch.
  auto [it, added] = datasets_.try_emplace(ds);
  if (added) it->second.epoch = new_epoch();
  return it->second;
}

std::string FakeRelay::new_epoch() {
  // instance_ keeps epochs apart between fakes, and epochs_made_, which resets never lower, keeps
  // them apart within one; the third epoch made by tag abc is "epoch-abc-3".
  return "epoch-" + instance_ + "-" + std::to_string(++epochs_made_);
}

int64_t FakeRelay::append_op(Dataset& d, const std::string& ds, const std::string& op_json) {
  // The caller has already raised d.counter and the op takes that number; every open stream on the
  // same dataset gets it as an "op" event right away.
  d.ops.push_back({d.counter, op_json});
  for (auto& [id, s] : streams_) {
    if (s->ds == ds) s->queue.push_back(event_text("op", op_json));
  }
  changed_.notify_all();
  return d.counter;
}

void FakeRelay::reset_epoch(const std::string& ds) {
  std::lock_guard lock(mutex_);
  for (auto& [name, d] : datasets_) {
    // With ds empty every existing dataset is replaced; with a name only that one, and dataset(ds)
    // then creates it if it did not exist, so epoch(ds) is never "" after a named reset.
    if (!ds.empty() && name != ds) continue;
    d = Dataset{};
    d.epoch = new_epoch();
  }
  if (!ds.empty()) dataset(ds);
}

std::string FakeRelay::epoch(const std::string& ds) const {
  std::lock_guard lock(mutex_);
  // Looks up without creating, unlike dataset(), so an unknown dataset reads as "".
  auto it = datasets_.find(ds);
  return it == datasets_.end() ? "" : it->second.epoch;
}

void FakeRelay::prune(const std::string& ds, int64_t oldest) {
  std::lock_guard lock(mutex_);
  Dataset& d = dataset(ds);
  d.oldest = oldest;
  // Only ops are dropped; lines, acks and the counter stay, so new ops keep numbering from where
  // they were.
  std::erase_if(d.ops, [oldest](const Op& op) { return op.seq < oldest; });
}

void FakeRelay::answer(const std::string& path, int status, std::string body, int after,
                       int times) {
  std::lock_guard lock(mutex_);
  // seen starts at 0 and counts every request to path from now on, whether the rule applies to it
  // or not.
  answers_.push_back({path, status, std::move(body), after, times, 0, ""});
}

void FakeRelay::reject(const std::string& path, int status, const std::string& error, int after,
                       int times) {
  answer(path, status, error_body(error), after, times);
}

void FakeRelay::redirect(const std::string& path, int status, std::string location, int after,
                         int times) {
  std::lock_guard lock(mutex_);
  answers_.push_back({path, status, "", after, times, 0, std::move(location)});
}

void FakeRelay::clear_answers() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

void FakeRelay::require_token(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeRelay::delay(int ms) {
  std::lock_guard lock(mutex_);
  delay_ms_ = ms;
}

void FakeRelay::hang(bool on) {
  {
    std::lock_guard lock(mutex_);
    hanging_ = on;
  }
  changed_.notify_all();
}

int64_t FakeRelay::inject(const std::string& ds, const std::string& op_json) {
  std::lock_guard lock(mutex_);
  Dataset& d = dataset(ds);
  ++d.counter;
  // The text is kept verbatim and left out of lines(), which holds only ops of the usual form.
  return append_op(d, ds, op_json);
}

int64_t FakeRelay::add_op(const std::string& ds, const std::string& dev, const std::string& line) {
  std::lock_guard lock(mutex_);
  Dataset& d = dataset(ds);
  int64_t seq = ++d.counter;
  d.lines.emplace_back(dev, line);
  ordered_json op = {{"kind", "op"}, {"seq", seq}, {"dev", dev}, {"line", line}};
  return append_op(d, ds, op.dump());
}

int64_t FakeRelay::inject_hint(const std::string& ds) {
  std::lock_guard lock(mutex_);
  Dataset& d = dataset(ds);
  // The hint uses up a sequence number but is not stored, so only streams open now see it and a
  // pull skips that number, e.g. ops 1 and 3 around hint 2.
  int64_t seq = ++d.counter;
  for (auto& [id, s] : streams_) {
    if (s->ds == ds) s->queue.push_back(event_text("hint", json{{"kind", "hint"}, {"seq", seq}}.dump()));
  }
  changed_.notify_all();
  return seq;
}

void FakeRelay::stream_send(const std::vector<std::string>& pieces, int gap_ms) {
  for (const auto& piece : pieces) {
    {
      std::lock_guard lock(mutex_);
      // Pieces go to every open stream whatever its dataset; providers take one queued piece per
      // chunk, and the gap lets each piece reach the client before the next is queued.
      for (auto& [id, s] : streams_) s->queue.push_back(piece);
    }
    changed_.notify_all();
    if (gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
}

void FakeRelay::close_streams() {
  {
    std::lock_guard lock(mutex_);
    // Each provider first drains what is already queued, then ends the body; closing streams no
    // longer count as open.
    for (auto& [id, s] : streams_) s->closing = true;
  }
  changed_.notify_all();
}

int FakeRelay::open_streams() const {
  std::lock_guard lock(mutex_);
  int open = 0;
  for (const auto& [id, s] : streams_) open += s->closing ? 0 : 1;
  return open;
}

bool FakeRelay::wait_for_streams(int count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // The predicate is rechecked each time changed_ fires, which stream() and each stream's release
  // do, so this returns as soon as enough clients have connected.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    int open = 0;
    for (const auto& [id, s] : streams_) open += s->closing ? 0 : 1;
    return open >= count;
  });
}

int64_t FakeRelay::last_seq(const std::string& ds) const {
  std::lock_guard lock(mutex_);
  auto it = datasets_.find(ds);
  return it == datasets_.end() ? 0 : it->second.counter;
}

std::vector<std::pair<std::string, std::string>> FakeRelay::lines(const std::string& ds) const {
  std::lock_guard lock(mutex_);
  auto it = datasets_.find(ds);
  return it == datasets_.end() ? std::vector<std::pair<std::string, std::string>>{}
                               : it->second.lines;
}

bool FakeRelay::intercepted(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex_);
  // The order matters: delay, hang, stop, token, then canned answers, so a stopped fake answers
  // 503 even to hung requests and unauthorized requests are never counted by answer rules.
  if (delay_ms_ > 0) {
    int ms = delay_ms_;
    // The delay sleeps without the lock, so other requests, controls and streams go on meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    lock.lock();
  }
  changed_.wait(lock, [this] { return !hanging_ || stopping_; });
  if (stopping_) {
    res.status = 503;
    return true;
  }
  if (!token_.empty() && req.get_header_value("Authorization") != "Bearer " + token_) {
    res.status = 401;
    res.set_content(error_body("unauthorized"), "application/json");
    return true;
  }
  // Every rule counts every request to its path, so rules for one path can take turns.
  const Answer* chosen = nullptr;
  for (auto& a : answers_) {
    if (a.path != req.path) continue;
    // With rule A (after 0, times 1) and rule B (after 1, times -1) on one path, the first request
    // is index 0 for both, so A answers; the second is index 1 for both, so B answers, and so on
    // for every later one.
    int index = a.seen++;
    bool applies = index >= a.after && (a.times < 0 || index < a.after + a.times);
    if (applies && !chosen) chosen = &a;
  }
  // No rule applies, so the real handler serves the request.
  if (!chosen) return false;
  res.status = chosen->status;
  if (!chosen->location.empty()) res.set_header("Location", chosen->location);
  if (!chosen->body.empty()) res.set_content(chosen->body, "application/json");
  return true;
}

void FakeRelay::push(const httplib::Request& req, httplib::Response& res) {
  // httplib decodes a gzip body itself; a body that still looks compressed is decoded here.
  std::string body = req.body;
  // Gzip data begins with the magic bytes 1f 8b; anything else is parsed as plain JSON.
  if (body.starts_with("\x1f\x8b")) {
    auto plain = gunzip(body);
    if (!plain) {
      res.status = 400;
      res.set_content(error_body("bad gzip"), "application/json");
      return;
    }
    body = std::move(*plain);
  }
  // With exceptions off, bad JSON yields a discarded value, which fails is_object() and gets 400.
  json batch = json::parse(body, nullptr, false);
  if (!batch.is_object() || !batch.contains("dev") || !batch["dev"].is_string() ||
      !batch.contains("ops") || !batch["ops"].is_array()) {
    res.status = 400;
    res.set_content(error_body("bad push"), "application/json");
    return;
  }
  std::string dev = batch["dev"];
  std::lock_guard lock(mutex_);
  std::string reply_ds;
  std::set<std::string> touched;
  // Malformed ops are skipped without failing the batch; the reply's epoch is that of the first
  // well-formed op's dataset.
  for (const json& op : batch["ops"]) {
    if (!op.is_object() || !op.contains("ds") || !op["ds"].is_string() || !op.contains("line") ||
        !op["line"].is_string()) {
      continue;
    }
    std::string ds = op["ds"];
    std::string line = op["line"];
    if (reply_ds.empty()) reply_ds = ds;
    touched.insert(ds);
    Dataset& d = dataset(ds);
    std::string stamp = stamp_of(line);
    // A (device, stamp) pair already seen is dropped: pushing the same line twice makes one op,
    // though its dataset still appears in acked_t.
    if (!d.seen.emplace(dev, stamp).second) continue;
    std::string& acked = d.acked[dev];
    // Stamps compare as strings, so the ack holds the lexically greatest stamp this device has
    // pushed.
    if (stamp > acked) acked = stamp;
    int64_t seq = ++d.counter;
    d.lines.emplace_back(dev, line);
    ordered_json wire = {{"kind", "op"}, {"seq", seq}, {"dev", dev}, {"line", line}};
    append_op(d, ds, wire.dump());
  }
  // With no well-formed op the reply is {"epoch":"","acked_t":{}}.
  ordered_json reply;
  reply["epoch"] = reply_ds.empty() ? std::string() : dataset(reply_ds).epoch;
  reply["acked_t"] = ordered_json::object();
  for (const auto& ds : touched) reply["acked_t"][ds] = dataset(ds).acked[dev];
  res.set_content(reply.dump(), "application/json");
}

void FakeRelay::pull(const httplib::Request& req, httplib::Response& res) {
  std::string ds = req.get_param_value("ds");
  int64_t since = query_int(req, "since", 0);
  // A limit below 1 becomes 1 and one above 1000 becomes 1000; an absent one means 1000.
  int64_t limit = std::clamp<int64_t>(query_int(req, "limit", 1000), 1, 1000);
  std::lock_guard lock(mutex_);
  Dataset& d = dataset(ds);
  // A pull is refused only when an op it needs was pruned: with oldest 5, since 3 needs op 4 and
  // gets 410, while since 4 starts at op 5 and is served.
  if (d.oldest > 1 && since + 1 < d.oldest) {
    res.status = 410;
    res.set_content(json{{"oldest", d.oldest}}.dump(), "application/json");
    return;
  }
  // Ops are kept as wire text, possibly not JSON at all when they came from inject(), so the page
  // is spliced as text rather than built as a JSON value.
  std::string ops = "[";
  int64_t next = since;
  int64_t taken = 0;
  bool more = false;
  for (const Op& op : d.ops) {
    if (op.seq <= since) continue;
    // With ops 1 to 5, since 1 and limit 2, the page holds 2 and 3, next is 3 and more is true
    // because op 4 remains; with nothing new, next stays at since.
    if (taken == limit) {
      more = true;
      break;
    }
    if (taken++) ops += ",";
    ops += op.json;
    next = op.seq;
  }
  ops += "]";
  std::string body = "{\"epoch\":" + json(d.epoch).dump() + ",\"ops\":" + ops +
                     ",\"next\":" + std::to_string(next) + ",\"more\":" + (more ? "true" : "false") +
                     "}";
  // With a charset httplib leaves the page uncompressed; its Brotli runs at the slowest
  // quality and would be most of what a pull costs.
  res.set_content(body, "application/json; charset=utf-8");
}

void FakeRelay::stream(const httplib::Request& req, httplib::Response& res) {
  std::string ds = req.get_param_value("ds");
  int64_t since = query_int(req, "since", 0);
  auto s = std::make_shared<Stream>();
  s->ds = ds;
  uint64_t id;
  {
    // Backlog replay and registration share one lock, so an op appended concurrently is either in
    // d.ops before the copy or queued after registration, never lost or sent twice.
    std::lock_guard lock(mutex_);
    Dataset& d = dataset(ds);
    for (const Op& op : d.ops) {
      if (op.seq > since) s->queue.push_back(event_text("op", op.json));
    }
    id = next_stream_++;
    streams_[id] = s;
  }
  changed_.notify_all();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, s](size_t, httplib::DataSink& sink) {
        std::string piece;
        {
          std::unique_lock lock(mutex_);
          // Waking at least every 200 ms lets an idle provider check that the client is still
          // there.
          changed_.wait_for(lock, std::chrono::milliseconds(200), [&] {
            return stopping_ || s->closing || !s->queue.empty();
          });
          // Returning false ends the response at once, without draining the queue.
          if (stopping_) return false;
          if (s->queue.empty()) {
            if (s->closing) {
              sink.done();
              return true;
            }
            // While idle the stream stays open only as long as the client can still be written to.
            return sink.is_writable();
          }
          piece = std::move(s->queue.front());
          s->queue.pop_front();
        }
        return sink.write(piece.data(), piece.size());
      },
      [this, id](bool) {
        {
          // Runs whenever the response ends; removing the stream here is what lowers
          // open_streams() and wakes wait_for_streams().
          std::lock_guard lock(mutex_);
          streams_.erase(id);
        }
        changed_.notify_all();
      });
}

void FakeRelay::control(const httplib::Request& req, httplib::Response& res) {
  json c = json::parse(req.body, nullptr, false);
  // A body that is not a JSON object, or has no known action, falls through to 400 "unknown
  // action".
  std::string action = c.is_object() ? c.value("action", "") : "";
  std::string ds = c.is_object() ? c.value("ds", "") : "";
  json reply = json::object();
  if (action == "reset_epoch") {
    reset_epoch(ds);
  } else if (action == "prune") {
    prune(ds, c.value("oldest", int64_t{1}));
  } else if (action == "reject") {
    reject(c.value("path", ""), c.value("status", 500), c.value("error", ""), c.value("after", 0),
           c.value("times", -1));
  } else if (action == "clear_answers") {
    clear_answers();
  } else if (action == "require_token") {
    require_token(c.value("token", ""));
  } else if (action == "delay") {
    delay(c.value("ms", 0));
  } else if (action == "hang") {
    hang(c.value("on", true));
  } else if (action == "inject") {
    reply["seq"] = inject(ds, c.value("op", ""));
  } else if (action == "hint") {
    reply["seq"] = inject_hint(ds);
  } else if (action == "add_op") {
    reply["seq"] = add_op(ds, c.value("dev", ""), c.value("line", ""));
  } else if (action == "close_streams") {
    close_streams();
  } else if (action == "open_streams") {
    reply["open"] = open_streams();
  } else {
    res.status = 400;
    res.set_content(error_body("unknown action"), "application/json");
    return;
  }
  res.set_content(reply.dump(), "application/json");
}

}  // namespace kvl::fakes
