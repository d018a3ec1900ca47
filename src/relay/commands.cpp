#include "relay/commands.h"

#include "relay/round.h"
#include "relay/session.h"

namespace kvl {

void register_relay_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("relay_round", [](const Args& args, AppHost&) {
    auto session = relay::open_relay_session(args.str("root"), args.str("ds"), args.str("url"));
    if (!session) return Answer::failure(session.error());
    return Answer::from(relay::relay_round_body(*session));
  });
}

}  // namespace kvl
