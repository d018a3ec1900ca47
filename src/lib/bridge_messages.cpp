/*
 * Builds the JSON texts posted to the page by joining fixed fragments. Event names and payloads go
 * through dump_json and numbers through to_string. A channel item's message text is inserted
 * unchanged, so it must already be valid JSON.
 */
#include "lib/bridge_messages.h"

namespace kvl {

std::string event_message(std::string_view event, const json& payload) {
  return R"({"type":"event","event":)" + dump_json(json(std::string(event))) + R"(,"payload":)" +
         dump_json(payload) + "}";
}

std::string channel_item_message(uint64_t channel, uint64_t index, std::string_view json_text) {
  return R"({"type":"channel","channel":)" + std::to_string(channel) + R"(,"index":)" +
         std::to_string(index) + R"(,"message":)" + std::string(json_text) + "}";
}

std::string channel_end_message(uint64_t channel, uint64_t count) {
  return R"({"type":"channel-end","channel":)" + std::to_string(channel) + R"(,"count":)" +
         std::to_string(count) + "}";
}

}  // namespace kvl
