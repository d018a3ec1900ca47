// Process entry: no command-line options; everything happens in the run routine.
#include "commands/register.h"
#include "embed/player_server.h"
#include "platform/linux/shell.h"

int main() {
  return kvl::platform::run_app({
      .register_commands = kvl::register_all_commands,
      // A failed start is not fatal: `player_port` tries again when the page asks.
      .after_setup = [] { (void)kvl::embed::ensure_player_server(); },
  });
}
