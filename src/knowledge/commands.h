// The knowledge command: encyclopedia paragraphs for the facts tab.
#pragma once

#include "lib/dispatcher.h"

namespace kvl {

void register_knowledge_commands(Dispatcher& dispatcher);

}  // namespace kvl
