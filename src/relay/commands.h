#pragma once

#include "lib/dispatcher.h"

namespace kvl {

// relay_round, relay_check, relay_stream_start.
void register_relay_commands(Dispatcher& dispatcher);

}  // namespace kvl
