#pragma once
// The texts native code posts to the page for events and command channels; the app window and
// kvl-harness both deliver these, so the page sees the same shapes from either.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace kvl {

std::string event_message(std::string_view event, const json& payload);

/** `json_text` is already JSON and goes in as it is. */
std::string channel_item_message(uint64_t channel, uint64_t index, std::string_view json_text);

std::string channel_end_message(uint64_t channel, uint64_t count);

}  // namespace kvl
