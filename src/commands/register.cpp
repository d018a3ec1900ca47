#include "commands/register.h"

#include "ai/commands.h"
#include "commands/app_commands.h"
#include "commands/local_commands.h"
#include "embed/commands.h"
#include "youtube/commands.h"

namespace kvl {

void register_all_commands(Dispatcher& dispatcher) {
  register_app_commands(dispatcher);
  register_local_commands(dispatcher);
  register_youtube_commands(dispatcher);
  register_embed_commands(dispatcher);
  register_ai_commands(dispatcher);
  (void)dispatcher;
}

}  // namespace kvl
