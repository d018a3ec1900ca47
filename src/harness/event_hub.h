// Native -> page messages for kvl-harness: every message goes, in order, to every open
// server-sent-events stream. Messages are numbered and the latest ones kept, so a stream
// that reconnects (sending the last number it saw) gets what it missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.h"

namespace kvl::harness {

class EventHub : public AppHost {
 public:
  struct Message {
    uint64_t id;
    std::string text;
  };
  struct Client {
    std::deque<Message> pending;  // not yet written to the stream
  };

  void emit_event(std::string_view event, const json& payload) override;
  void channel_message(uint64_t channel, uint64_t index, std::string json_text) override;
  void channel_end(uint64_t channel, uint64_t count) override;

  // A new stream; it receives every message broadcast from now on, and first the kept ones
  // after `last_seen` when it is a reconnecting stream.
  std::shared_ptr<Client> subscribe(std::optional<uint64_t> last_seen = std::nullopt);
  void unsubscribe(const std::shared_ptr<Client>& client);

  // The client's pending messages, waiting up to `wait` for one; nullopt once the hub closed.
  std::optional<std::vector<Message>> next(Client& client, std::chrono::milliseconds wait);

  // Ends every stream (shutdown).
  void close();

 private:
  void broadcast(std::string message);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::deque<Message> recent_;
  uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace kvl::harness
