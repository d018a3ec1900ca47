/*
 * Fans every bridge message out to all subscribed clients under one mutex, numbering messages in
 * order and keeping the latest 4096, so a client resubscribing with the last id it saw gets what
 * it missed. Each client drains its own pending queue through next, which waits on the condition
 * variable until messages arrive, the wait runs out or the hub is closed.
 */
#include "harness/event_hub.h"

#include <algorithm>

#include "lib/bridge_messages.h"

namespace {
// Enough for any burst a test makes while a stream reconnects.
constexpr size_t kKeptMessages = 4096;
}  // namespace

namespace kvl::harness {

void EventHub::emit_event(std::string_view event, const json& payload) {
  broadcast(event_message(event, payload));
}

void EventHub::channel_message(uint64_t channel, uint64_t index, std::string json_text) {
  broadcast(channel_item_message(channel, index, json_text));
}

void EventHub::channel_end(uint64_t channel, uint64_t count) {
  broadcast(channel_end_message(channel, count));
}

std::shared_ptr<EventHub::Client> EventHub::subscribe(std::optional<uint64_t> last_seen) {
  auto client = std::make_shared<Client>();
  std::lock_guard lock(mutex_);
  // Without last_seen nothing is replayed; with it, only kept messages newer than that id, so
  // anything older than the kept window is not recovered.
  if (last_seen) {
    for (const Message& m : recent_) {
      if (m.id > *last_seen) client->pending.push_back(m);
    }
  }
  clients_.push_back(client);
  return client;
}

void EventHub::unsubscribe(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mutex_);
  std::erase(clients_, client);
}

std::optional<std::vector<EventHub::Message>> EventHub::next(Client& client,
                                                             std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // A timeout with nothing pending answers an empty vector, while a closed hub answers nullopt
  // even when messages are pending.
  changed_.wait_for(lock, wait, [&] { return closed_ || !client.pending.empty(); });
  if (closed_) return std::nullopt;
  std::vector<Message> taken(std::make_move_iterator(client.pending.begin()),
                             std::make_move_iterator(client.pending.end()));
  client.pending.clear();
  return taken;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void EventHub::broadcast(std::string text) {
  std::lock_guard lock(mutex_);
  // Ids rise by one per message; the copy queued for each client and the one kept in recent_ share
  // the same id.
  Message message{next_id_++, std::move(text)};
  for (auto& client : clients_) client->pending.push_back(message);
  recent_.push_back(std::move(message));
  if (recent_.size() > kKeptMessages) recent_.pop_front();
  changed_.notify_all();
}

}  // namespace kvl::harness
