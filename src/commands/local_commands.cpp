/*
 * Registers the store-file commands first, then the secret commands, on the same dispatcher.
 */
#include "commands/local_commands.h"

#include "commands/secret_commands.h"
#include "commands/store_files.h"

namespace kvl {

void register_local_commands(Dispatcher& dispatcher) {
  register_store_commands(dispatcher);
  register_secret_commands(dispatcher);
}

}  // namespace kvl
