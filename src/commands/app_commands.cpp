#include "commands/app_commands.h"

namespace kvl {

void register_app_commands(Dispatcher& dispatcher) {
  // Nothing here keeps the screen on; false tells the interface to use the webview's wake lock.
  dispatcher.set_handler("keep_awake",
                         [](const Args&, AppHost&) { return Answer::value(json(false)); });
  dispatcher.set_handler(
      "take_opened", [](const Args&, AppHost&) { return Answer::value(json(take_opened_urls())); });
  dispatcher.set_handler("app_platform",
                         [](const Args&, AppHost&) { return Answer::value(json("linux")); });
  // A running relay stream sees the new generation and ends by itself; nothing waits for it.
  dispatcher.set_handler("relay_stream_stop", [](const Args&, AppHost&) {
    stream_generation().fetch_add(1);
    return Answer::null();
  });
}

}  // namespace kvl
