#include "commands/register.h"

namespace kvl {

void register_all_commands(Dispatcher& dispatcher) {
  (void)dispatcher;
}

}  // namespace kvl
