// The sync store's commands: tavsync_sig, tavsync_read, tavsync_write, tavsync_adopt.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_sync_commands(Dispatcher& dispatcher);

}  // namespace kvl
