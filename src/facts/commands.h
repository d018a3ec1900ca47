// The song facts command: trivia for the facts tab.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_facts_commands(Dispatcher& dispatcher);

}  // namespace kvl
