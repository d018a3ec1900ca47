#include "harness/event_hub.h"

#include <algorithm>

namespace kvl::harness {

void EventHub::emit_event(std::string_view event, const json& payload) {
  broadcast(R"({"type":"event","event":)" + dump_json(json(std::string(event))) + R"(,"payload":)" +
            dump_json(payload) + "}");
}

void EventHub::channel_message(uint64_t channel, uint64_t index, std::string json_text) {
  broadcast(R"({"type":"channel","channel":)" + std::to_string(channel) + R"(,"index":)" +
            std::to_string(index) + R"(,"message":)" + json_text + "}");
}

void EventHub::channel_end(uint64_t channel, uint64_t count) {
  broadcast(R"({"type":"channel-end","channel":)" + std::to_string(channel) + R"(,"count":)" +
            std::to_string(count) + "}");
}

std::shared_ptr<EventHub::Client> EventHub::subscribe() {
  auto client = std::make_shared<Client>();
  std::lock_guard lock(mutex_);
  clients_.push_back(client);
  return client;
}

void EventHub::unsubscribe(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mutex_);
  std::erase(clients_, client);
}

std::optional<std::vector<std::string>> EventHub::next(Client& client,
                                                       std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closed_ || !client.pending.empty(); });
  if (closed_) return std::nullopt;
  std::vector<std::string> taken(std::make_move_iterator(client.pending.begin()),
                                 std::make_move_iterator(client.pending.end()));
  client.pending.clear();
  return taken;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void EventHub::broadcast(std::string message) {
  std::lock_guard lock(mutex_);
  for (auto& client : clients_) client->pending.push_back(message);
  changed_.notify_all();
}

}  // namespace kvl::harness
