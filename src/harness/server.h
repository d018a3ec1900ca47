// kvl-harness's HTTP face: the embedded interface with the HTTP bridge injected, the command
// and shell routes, the event stream and the test-only routes. Loopback only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "harness/event_hub.h"
#include "harness/shell_standins.h"
#include "lib/dispatcher.h"

namespace kvl::harness {

class Server {
 public:
  Server(Dispatcher& dispatcher, EventHub& hub, ShellStandIns& shell);

  // Binds 127.0.0.1:`port` (0: any free port); returns the port, or -1.
  int bind(int port);
  // Serves until stop() is called.
  bool listen();
  // Safe from another thread, also before listen() has started.
  void stop();

 private:
  void add_routes();
  void invoke(const httplib::Request& req, httplib::Response& res);

  Dispatcher& dispatcher_;
  EventHub& hub_;
  ShellStandIns& shell_;
  // Loop and inline commands run one at a time, as they do on the window's thread.
  std::mutex dispatch_mutex_;
  std::atomic<bool> finished_ = false;
  std::string host_;    // "127.0.0.1:PORT", fixed by bind()
  std::string origin_;  // "http://127.0.0.1:PORT"
  std::atomic<int> open_streams_ = 0;
  httplib::Server http_;
};

// index.html with the bridge core and the HTTP transport as the first script of <head>.
std::string inject_bridge(std::string_view html);

}  // namespace kvl::harness
