/*
 * Registers the three secret commands, which pass their named arguments straight to the secret
 * store and wrap its status or result with Answer::from.
 */
#include "commands/secret_commands.h"

#include "lib/secret_store.h"

namespace kvl {

void register_secret_commands(Dispatcher& dispatcher) {
  // The key travels only inward: none of these handlers answers with a stored secret's value.
  dispatcher.set_handler("secret_save", [](const Args& args, AppHost&) {
    return Answer::from(save_secret(args.str("account"), args.str("key")));
  });
  dispatcher.set_handler("secret_clear", [](const Args& args, AppHost&) {
    return Answer::from(delete_secret(args.str("account")));
  });
  dispatcher.set_handler("secrets_status", [](const Args& args, AppHost&) {
    return Answer::from(secrets_status(args.str_list("accounts")));
  });
}

}  // namespace kvl
