// The live stream: one long request to the relay that announces new lines of the dataset as
// they arrive, reconnecting with a growing back-off until a newer start or a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "relay/session.h"

namespace kvl::relay {

// A server that never sends "\n\n" would grow the buffer for ever.
inline constexpr size_t kMaxEventBufferBytes = 8u << 20;

struct StreamEvent {
  std::string name;
  std::string data;
  bool operator==(const StreamEvent&) const = default;
};

// One event's text up to and including its blank line: "event: " names it, "data: " lines
// are joined without separator, every other line is ignored.
StreamEvent parse_stream_event(std::string_view text);

// The bytes received and not yet taken as events. Only "\n\n" ends an event; each complete
// event is decoded whole, so a character split across pieces stays intact.
class EventBuffer {
 public:
  explicit EventBuffer(size_t max_bytes = kMaxEventBufferBytes) : max_bytes_(max_bytes) {}
  void append(std::string_view piece) { bytes_.append(piece); }
  std::optional<StreamEvent> next_event();
  // Whether what is left after the complete events went past the bound.
  bool overflowed() const { return bytes_.size() - consumed_ > max_bytes_; }

 private:
  std::string bytes_;
  size_t consumed_ = 0;
  size_t scanned_ = 0;
  size_t max_bytes_;
};

struct StreamOptions {
  std::chrono::milliseconds connect_timeout{8000};
  // An open stream that hears nothing this long opens again at once; a relay that does not
  // answer the request this long is a failed attempt.
  std::chrono::milliseconds read_timeout{60000};
  std::chrono::seconds max_backoff{60};
  size_t max_event_bytes = kMaxEventBufferBytes;
  // Events received within this time after the first of a batch are applied with it.
  std::chrono::milliseconds batch_window{20};
  // Waits between attempts; answers early when the generation moves on.
  std::function<void(std::chrono::seconds)> sleep;
  // "relay-changed" with the number of lines a piece appended.
  std::function<void(uint64_t)> changed;
  // Whether the stream is open, for the page: the status of a reply's head as it arrives, and 0
  // when an attempt ends without one or an open stream ends.
  std::function<void(long)> status;
  // The stored token, asked again after the relay refused the stream (401, 403), so a token
  // stored after the start is used from the next attempt on.
  std::function<std::string()> token;
  std::atomic<uint64_t>* generation = nullptr;  // the process's StreamGeneration by default
  // For tests: called between the load and the save of the relay state, under its lock.
  std::function<void()> state_loaded;
};

// Runs until `*options.generation` no longer equals `generation`. Never reports errors.
void relay_stream_task(const RelaySession& session, uint64_t generation, StreamOptions options);

// Stops the running stream when it writes below `root` (the same folder, however spelled) and
// returns once no line of it can land there any more.
void stop_streams_in(const std::filesystem::path& root,
                     std::atomic<uint64_t>* generation = nullptr);

// Keeps the stream threads; dropping it stops every stream and waits for them.
class StreamRunner {
 public:
  StreamRunner();
  ~StreamRunner();
  StreamRunner(const StreamRunner&) = delete;
  StreamRunner& operator=(const StreamRunner&) = delete;

  void spawn(RelaySession session, uint64_t generation, StreamOptions options);

 private:
  struct Running;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> running_;
  std::atomic<uint64_t>* generation_ = nullptr;
};

}  // namespace kvl::relay
