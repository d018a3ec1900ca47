// The player server's command, `player_port`.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_embed_commands(Dispatcher& dispatcher);

}  // namespace kvl
