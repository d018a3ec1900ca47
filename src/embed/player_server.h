// The loopback server of the player page: one route, "/player", on 127.0.0.1 and ::1 at one
// port, so the embedded YouTube player sees a plain http origin. One server per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kvl::embed {

// Starts the server when it is not running yet and gives its port. Any thread, any number of
// times; a failed start leaves it stopped, and the next call tries again.
Result<std::uint16_t> ensure_player_server();

// The answer to one request, judged only by the bytes of its first receive: the page for the
// path "/player", else the 64-byte 404.
std::string_view player_answer_for(std::string_view received);

// The page as served: "/player.html" of the interface with the IFrame API address of the
// "ytembed" service. Fixed at the first call.
const std::string& player_page();

// Makes a listening TCP socket on the loopback address (::1 when `v6`) at `port` (0: any);
// answers the descriptor or -errno.
int listen_loopback(bool v6, std::uint16_t port);

// Test seams; set them before the first ensure_player_server.
struct ServerSeams {
  std::function<int(bool v6, std::uint16_t port)> listen = listen_loopback;
  int receive_timeout_ms = 3000;
  std::string page = {};  // replaces the embedded page when not empty
};
void set_server_seams_for_tests(ServerSeams seams);

// Connection threads alive now (the benchmark and the tests watch them return to zero).
int live_connections();

}  // namespace kvl::embed
