#include "commands/register.h"

#include "commands/app_commands.h"
#include "commands/local_commands.h"
#include "facts/commands.h"
#include "knowledge/commands.h"
#include "youtube/commands.h"

namespace kvl {

void register_all_commands(Dispatcher& dispatcher) {
  register_app_commands(dispatcher);
  register_local_commands(dispatcher);
  register_youtube_commands(dispatcher);
  register_knowledge_commands(dispatcher);
  register_facts_commands(dispatcher);
  (void)dispatcher;
}

}  // namespace kvl
