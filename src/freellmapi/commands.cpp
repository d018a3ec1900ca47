/*
 * Registers the four gateway command handlers on the dispatcher; each reads its arguments from
 * Args and wraps the freellmapi result as an Answer, and none uses the AppHost.
 */
#include "freellmapi/commands.h"

#include "freellmapi/gateway.h"
#include "freellmapi/install.h"

namespace kvl {

void register_freellmapi_commands(Dispatcher& dispatcher) {
  using namespace freellmapi;
  dispatcher.set_handler("fla_status", [](const Args& a, AppHost&) {
    return Answer::value(fla_status(a.str("savedBase")));
  });
  dispatcher.set_handler("fla_connect", [](const Args& a, AppHost&) {
    return Answer::from(fla_connect(a.opt_str("base"), a.opt_str("key")));
  });
  dispatcher.set_handler("fla_import", [](const Args&, AppHost&) {
    auto copied = fla_import();
    if (!copied) return Answer::failure(copied.error());
    return Answer::value(json(copied.value()));
  });
  // Answers null whatever fla_install does.
  dispatcher.set_handler("fla_install", [](const Args&, AppHost&) {
    fla_install();
    return Answer::null();
  });
}

}  // namespace kvl
