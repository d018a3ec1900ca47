#include "relay/stream.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/dispatcher.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "relay/apply.h"
#include "relay/wire.h"

namespace kvl::relay {
namespace {

using Clock = std::chrono::steady_clock;

// The running tasks, each with the lock it holds while its lines land: its own, so a task stuck
// in a stalled folder holds up no other folder's stream nor a change away from another folder.
struct LiveTask {
  std::atomic<uint64_t>* counter;
  uint64_t generation;
  std::filesystem::path root;
  std::shared_ptr<std::mutex> writing = std::make_shared<std::mutex>();
};
struct LiveStreams {
  std::mutex tasks_mutex;
  std::list<LiveTask> tasks;
};

LiveStreams& live_streams() {
  static LiveStreams streams;
  return streams;
}

// Known to the folder change for as long as the task runs.
class LiveRoot {
 public:
  LiveRoot(std::atomic<uint64_t>* counter, uint64_t generation, const std::filesystem::path& root) {
    std::lock_guard lock(live_streams().tasks_mutex);
    entry_ = live_streams().tasks.insert(live_streams().tasks.end(), {counter, generation, root});
  }
  ~LiveRoot() {
    std::lock_guard lock(live_streams().tasks_mutex);
    live_streams().tasks.erase(entry_);
  }
  LiveRoot(const LiveRoot&) = delete;
  LiveRoot& operator=(const LiveRoot&) = delete;
  std::mutex& writing() const { return *entry_->writing; }

 private:
  std::list<LiveTask>::iterator entry_;
};

// The same folder, however spelled.
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  std::error_code a_error, b_error;
  auto a_folder = std::filesystem::weakly_canonical(a, a_error);
  auto b_folder = std::filesystem::weakly_canonical(b, b_error);
  return !a_error && !b_error && a_folder == b_folder;
}

// The stream has no total limit: it is meant to stay open.
constexpr std::chrono::milliseconds kNoTotalLimit = std::chrono::hours(24 * 365 * 10);

// Reopen: the open stream went quiet past the read limit, or its cursor no longer belongs to
// the relay's store; it opens again at once.
enum class AttemptEnd { Clean, Error, Stopped, Reopen };

// Received bytes waiting for the applier beyond this hold the receiving thread back.
constexpr size_t kMaxWaitingBytes = 8u << 20;

struct Attempt {
  Attempt(const RelaySession& for_session, uint64_t started_as, StreamOptions& with_options,
          std::mutex& task_writing)
      : session(for_session), generation(started_as), options(with_options),
        buffer(with_options.max_event_bytes), writing_lock(task_writing) {}

  const RelaySession& session;
  uint64_t generation;
  StreamOptions& options;
  RelayState state;  // as loaded for the request: its cursor counts in its epoch's numbering
  EventBuffer buffer;
  std::mutex& writing_lock;  // the task's, held while lines land
  std::atomic<bool> failed{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> renewed{false};
  uint64_t renewals_seen = 0;
  // Judged here rather than by the client, so an open stream that only went quiet is told
  // apart from one that failed. Both on the receiving thread.
  Clock::time_point last_heard = Clock::now();
  bool quiet = false;

  // libcurl hands over one chunk per call, so a burst of events would cost one append per
  // device and one state save each: the receiving thread only queues the pieces, and the
  // applier takes every piece that arrived within one batch window as one batch.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> waiting;  // received, not yet taken by the applier
  size_t waiting_bytes = 0;
  bool body_ended = false;
  bool applier_done = false;

  long head_status = 0;

  bool alive() const { return options.generation->load() == generation; }

  bool keep_going() {
    if (!alive() || failed || renewed) return false;
    if (uint64_t renewals = relay_store_renewals().load(); renewals != renewals_seen) {
      // Some round met a new store; it matters here only if it was this stream's.
      renewals_seen = renewals;
      if (load_relay_state(session.state_path).epoch != state.epoch) {
        renewed = true;
        return false;
      }
    }
    if (Clock::now() - last_heard > options.read_timeout) {
      quiet = true;
      return false;
    }
    return true;
  }
  bool refused_for_token() const { return head_status == 401 || head_status == 403; }

  // On the receiving thread: one received piece.
  bool take_piece(std::string_view piece) {
    if (!alive()) {
      stopped = true;
      return false;
    }
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return waiting_bytes < kMaxWaitingBytes || applier_done; });
    if (applier_done || failed || renewed) return false;
    waiting.emplace_back(piece);
    waiting_bytes += piece.size();
    if (waiting.size() == 1) wake.notify_all();
    return true;
  }

  // On the applier thread, until the body ends or a batch fails or finds the task stopped.
  void apply_batches() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return !waiting.empty() || body_ended; });
      if (waiting.empty()) break;
      // What else arrives within the window joins this batch.
      wake.wait_for(lock, options.batch_window, [this] { return body_ended; });
      std::vector<std::string> pieces = std::move(waiting);
      waiting.clear();
      waiting_bytes = 0;
      wake.notify_all();
      lock.unlock();
      // Nothing received after a stop is applied.
      bool applied = alive() && take_batch(pieces);
      if (!alive()) stopped = true;
      lock.lock();
      if (!applied) break;
    }
    applier_done = true;
    wake.notify_all();
  }

  // Every line received is applied, whatever its number: after a relay restarts with fresh
  // data the numbers start again below the cursor, and apply skips what a log already holds.
  // The numbers only move the saved cursor. One append per device, one state save and one
  // "relay-changed" for the batch.
  bool take_batch(const std::vector<std::string>& pieces) {
    std::optional<int64_t> max_seq;
    std::vector<RelayedLine> batch;
    bool failing = false;
    for (const std::string& piece : pieces) {
      buffer.append(piece);
      while (auto event = buffer.next_event()) {
        if (event->name != "op" && event->name != "hint") continue;
        auto op = parse_wire_op(event->data);
        if (!op) continue;
        max_seq = std::max(max_seq.value_or(op->seq), op->seq);
        if (event->name == "op") batch.push_back({std::move(op->dev), std::move(op->line)});
      }
      if (buffer.overflowed()) {
        failing = true;  // what the pieces before it held is still applied
        break;
      }
    }
    if (max_seq && !apply(batch, *max_seq)) failing = true;
    if (failing) failed = true;
    return !failing && !renewed;
  }

  bool apply(const std::vector<RelayedLine>& batch, int64_t max_seq) {
    // Held while lines land, so a folder change that stops this stream returns only once
    // nothing more can land in the folder it leaves.
    std::unique_lock writing(writing_lock);
    if (!alive()) {
      stopped = true;
      return false;
    }
    if (reset_cursor_if_relayed_lost(session)) {
      renewed = true;
      return true;
    }
    auto appended = apply_pulled_ops(session, batch);
    if (!appended) return false;
    update_relay_state(session.state_path, [&](RelayState& saved) {
      if (options.state_loaded) options.state_loaded();
      // A cursor means nothing without its epoch: once a round has met a new store and reset
      // the cursor, this connection's numbers are not the saved one's, and the stream opens
      // again from the reset cursor; so too once anyone reset it because the relayed log lost
      // lines this batch may count on. Before any round has seen an epoch there is no cursor to
      // move. A round may have moved the cursor on (it never goes back here), or back below
      // where this connection began: then these numbers do not continue it, and the round
      // that set it pulls what lies between.
      if (saved.epoch != state.epoch || saved.resets != state.resets) {
        renewed = true;
        return false;
      }
      if (state.epoch.empty() || saved.cursor < state.cursor || max_seq <= saved.cursor) {
        return false;
      }
      saved.cursor = max_seq;
      return true;
    });
    writing.unlock();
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
    client_options.keep_going = [this] { return keep_going(); };
    auto client = http::Client::create(std::move(client_options));
    if (!client) return AttemptEnd::Error;
    // Counted before the load: a round that renews the store after it is noticed.
    renewals_seen = relay_store_renewals().load();
    (void)reset_cursor_if_relayed_lost(session);
    state = load_relay_state(session.state_path);
    // Saved before any round saw an epoch, the cursor may count in a store the relay no longer
    // has: it is no cursor.
    if (state.epoch.empty()) state.cursor = 0;
    last_heard = Clock::now();
    http::Request request = relay_request(
        "GET", session,
        "/v1/stream?since=" + std::to_string(state.cursor) + "&ds=" + session.dotted_ds);
    if (!check_relay_headers(request)) return AttemptEnd::Error;
    std::thread applier([this] { apply_batches(); });
    long status = 0;
    auto response = client->send_streaming(
        request,
        [this, &status](std::string_view piece) {
          last_heard = Clock::now();
          // A refused stream's body is only an error text; nothing of it is applied.
          if (status < 200 || status > 299) return alive();
          return take_piece(piece);
        },
        [this, &status](const http::Response& head) {
          last_heard = Clock::now();
          status = head.status;
          head_status = status;
          report(status);
        });
    {
      // What was received before the end is still applied, as it would have been at once.
      std::lock_guard lock(mutex);
      body_ended = true;
    }
    wake.notify_all();
    applier.join();
    if (stopped || !alive()) return AttemptEnd::Stopped;
    bool open = status >= 200 && status <= 299;
    // Not reported as lost: the page hears of it only if opening again fails.
    if (renewed || (open && quiet && !failed)) return AttemptEnd::Reopen;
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

void stop_streams_in(const std::filesystem::path& root, std::atomic<uint64_t>* generation) {
  if (!generation) generation = &stream_generation();
  // Every task there, an earlier one still ending too.
  std::vector<std::shared_ptr<std::mutex>> writing;
  {
    std::lock_guard lock(live_streams().tasks_mutex);
    const uint64_t current = generation->load();
    bool stop = false;
    for (const LiveTask& task : live_streams().tasks) {
      if (task.counter != generation || !same_root(task.root, root)) continue;
      writing.push_back(task.writing);
      stop = stop || task.generation == current;
    }
    if (stop) generation->fetch_add(1);
  }
  // A batch that began before the stop ends first; any later one sees the stop.
  for (const auto& landing : writing) std::lock_guard wait(*landing);
}

void relay_stream_task(const RelaySession& session, uint64_t generation, StreamOptions options) {
  if (!options.generation) options.generation = &stream_generation();
  std::atomic<uint64_t>* counter = options.generation;
  LiveRoot live(counter, generation, session.root);
  if (!options.sleep) {
    options.sleep = [counter, generation](std::chrono::seconds wait) {
      sleep_unless_stopped(counter, generation, wait);
    };
  }
  RelaySession current = session;
  std::chrono::seconds backoff{1};
  while (counter->load() == generation) {
    Attempt attempt(current, generation, options, live.writing());
    AttemptEnd end = attempt.run();
    if (end == AttemptEnd::Stopped) return;
    if (attempt.refused_for_token() && options.token) current.relay_token = options.token();
    if (end == AttemptEnd::Reopen) {
      backoff = std::chrono::seconds(1);
      continue;
    }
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
