/*
 * Registers player_port, which starts the loopback player server on first use and answers its port
 * as a bare JSON number.
 */
#include "embed/commands.h"

#include "embed/player_server.h"

namespace kvl {

void register_embed_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("player_port", [](const Args&, AppHost&) {
    auto port = embed::ensure_player_server();
    if (!port) return Answer::failure(port.error());
    return Answer::json_text(std::to_string(*port));
  });
}

}  // namespace kvl
