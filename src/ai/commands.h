#pragma once

#include "lib/dispatcher.h"

namespace kvl {

// ai_list_models, ai_chat_once, ai_chat_stream and ai_cancel.
void register_ai_commands(Dispatcher& dispatcher);

}  // namespace kvl
