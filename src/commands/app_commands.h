// Commands the dispatcher answers itself: platform, wake lock, opened links, relay stream stop.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_app_commands(Dispatcher& dispatcher);

}  // namespace kvl
