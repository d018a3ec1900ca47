// Hands every command's handler to the dispatcher.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

// Installs the handlers of every feature that is built; the rest keep the dispatcher's
// "not available" answer.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace kvl
