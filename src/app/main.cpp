// Process entry: no command-line options; everything happens in the run routine.
#include "commands/register.h"
#include "platform/linux/shell.h"

int main() {
  return kvl::platform::run_app({
      .register_commands = kvl::register_all_commands,
      // The loopback player server starts here (its result ignored) once it is built.
      .after_setup = nullptr,
  });
}
