#include "relay/stream.h"

#include <algorithm>
#include <thread>

#include "lib/dispatcher.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "relay/apply.h"
#include "relay/wire.h"

namespace kvl::relay {
namespace {

using Clock = std::chrono::steady_clock;

// The stream has no total limit: it is meant to stay open.
constexpr std::chrono::milliseconds kNoTotalLimit = std::chrono::hours(24 * 365 * 10);

enum class AttemptEnd { Clean, Error, Stopped };

struct Attempt {
  const RelaySession& session;
  uint64_t generation;
  StreamOptions& options;
  RelayState state;
  EventBuffer buffer;
  bool failed = false;
  bool stopped = false;

  long head_status = 0;

  bool alive() const { return options.generation->load() == generation; }
  bool refused_for_token() const { return head_status == 401 || head_status == 403; }

  // One received piece: its complete events applied as one batch.
  bool take_piece(std::string_view piece) {
    if (!alive()) {
      stopped = true;
      return false;
    }
    buffer.append(piece);
    int64_t max_seq = state.cursor;
    std::vector<RelayedLine> batch;
    while (auto event = buffer.next_event()) {
      if (event->name != "op" && event->name != "hint") continue;
      auto op = parse_wire_op(event->data);
      if (!op) continue;
      max_seq = std::max(max_seq, op->seq);
      if (event->name == "op") batch.push_back({std::move(op->dev), std::move(op->line)});
    }
    if (buffer.overflowed()) {
      failed = true;
      return false;
    }
    if (max_seq == state.cursor) return true;
    auto appended = apply_pulled_ops(session, batch);
    if (!appended) {
      failed = true;
      return false;
    }
    // A round may have moved the cursor meanwhile; it never goes back here.
    state = load_relay_state(session.state_path);
    if (max_seq > state.cursor) {
      state.cursor = max_seq;
      save_relay_state(session.state_path, state);
    }
    if (*appended > 0 && options.changed) options.changed(*appended);
    return true;
  }

  void report(long status) {
    if (options.status && alive()) options.status(status);
  }

  AttemptEnd run() {
    http::ClientOptions client_options;
    client_options.user_agent = "";
    client_options.connect_timeout = options.connect_timeout;
    client_options.total_timeout = kNoTotalLimit;
    client_options.max_body_bytes = SIZE_MAX;  // the event buffer has its own bound
    client_options.read_timeout = options.read_timeout;
    client_options.keep_going = [this] { return alive(); };
    auto client = http::Client::create(std::move(client_options));
    if (!client) return AttemptEnd::Error;
    state = load_relay_state(session.state_path);
    http::Request request = relay_request(
        "GET", session,
        "/v1/stream?since=" + std::to_string(state.cursor) + "&ds=" + session.dotted_ds);
    if (!check_relay_headers(request)) return AttemptEnd::Error;
    long status = 0;
    auto response = client->send_streaming(
        request,
        [this, &status](std::string_view piece) {
          // A refused stream's body is only an error text; nothing of it is applied.
          if (status < 200 || status > 299) return alive();
          return take_piece(piece);
        },
        [this, &status](const http::Response& head) {
          status = head.status;
          head_status = status;
          report(status);
        });
    if (stopped || !alive()) return AttemptEnd::Stopped;
    bool open = status >= 200 && status <= 299;
    if (open || status == 0) report(0);
    if (failed || !response || !open) return AttemptEnd::Error;
    return AttemptEnd::Clean;
  }
};

void sleep_unless_stopped(std::atomic<uint64_t>* counter, uint64_t generation,
                          std::chrono::seconds wait) {
  auto until = Clock::now() + wait;
  while (counter->load() == generation) {
    auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace

StreamEvent parse_stream_event(std::string_view text) {
  StreamEvent event;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("event: ")) {
      event.name = std::string(line.substr(7));
    } else if (line.starts_with("data: ")) {
      event.data.append(line.substr(6));
    }
  }
  return event;
}

std::optional<StreamEvent> EventBuffer::next_event() {
  // Bytes already searched are not searched again (but one, the first of a split "\n\n").
  size_t from = std::max(consumed_, scanned_ > 0 ? scanned_ - 1 : 0);
  size_t end = bytes_.find("\n\n", from);
  if (end == std::string::npos) {
    bytes_.erase(0, consumed_);
    consumed_ = 0;
    scanned_ = bytes_.size();
    return std::nullopt;
  }
  std::string_view text(bytes_.data() + consumed_, end + 2 - consumed_);
  consumed_ = end + 2;
  scanned_ = consumed_;
  return parse_stream_event(is_valid_utf8(text) ? std::string(text) : utf8_lossy(text));
}

void relay_stream_task(const RelaySession& session, uint64_t generation, StreamOptions options) {
  if (!options.generation) options.generation = &stream_generation();
  std::atomic<uint64_t>* counter = options.generation;
  if (!options.sleep) {
    options.sleep = [counter, generation](std::chrono::seconds wait) {
      sleep_unless_stopped(counter, generation, wait);
    };
  }
  RelaySession current = session;
  std::chrono::seconds backoff{1};
  while (counter->load() == generation) {
    Attempt attempt{current, generation, options, {}, EventBuffer{options.max_event_bytes}};
    AttemptEnd end = attempt.run();
    if (end == AttemptEnd::Stopped) return;
    if (attempt.refused_for_token() && options.token) current.relay_token = options.token();
    // Only a clean end of the body resets the wait; a connection that then fails does not.
    if (end == AttemptEnd::Clean) backoff = std::chrono::seconds(1);
    if (counter->load() != generation) return;
    options.sleep(backoff);
    backoff = std::min(backoff * 2, options.max_backoff);
  }
}

struct StreamRunner::Running {
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<uint64_t>* generation = nullptr;
};

void StreamRunner::spawn(RelaySession session, uint64_t generation, StreamOptions options) {
  std::lock_guard lock(mutex_);
  std::erase_if(running_, [](const std::unique_ptr<Running>& r) {
    if (!r->done) return false;
    r->thread.join();
    return true;
  });
  if (!options.generation) options.generation = &stream_generation();
  auto running = std::make_unique<Running>();
  running->generation = options.generation;
  Running* raw = running.get();
  running->thread = std::thread(
      [raw, session = std::move(session), generation, options = std::move(options)]() mutable {
        relay_stream_task(session, generation, std::move(options));
        raw->done = true;
      });
  running_.push_back(std::move(running));
}

StreamRunner::StreamRunner() = default;

StreamRunner::~StreamRunner() {
  std::lock_guard lock(mutex_);
  for (auto& r : running_) {
    if (!r->done) r->generation->fetch_add(1);
  }
  for (auto& r : running_) r->thread.join();
}

}  // namespace kvl::relay
