#pragma once

#include "lib/dispatcher.h"

namespace kvl {
// fla_status, fla_connect, fla_import and fla_install: the local gateway's commands.
void register_freellmapi_commands(Dispatcher& dispatcher);
}  // namespace kvl
