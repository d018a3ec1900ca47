#include "embed/player_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/embedded_assets.h"
#include "lib/endpoints.h"

namespace kvl::embed {
namespace {

constexpr std::size_t kReceiveBytes = 2048;
// More live connections than this make room by ending the one that has waited longest for its
// first bytes, so a flood cannot use up the threads the command tasks need, and silent
// connections cannot keep a real page load out. Only when none is waiting (all are being
// answered) is a new one closed at once.
constexpr int kMaxConnections = 128;
// A port that another process holds on ::1 would answer "localhost" in our place: move on.
constexpr int kPortTries = 8;
constexpr auto kDrainTime = std::chrono::milliseconds(100);
constexpr std::size_t kDrainBytes = 64 * 1024;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
static_assert(kNotFound.size() == 64);

constexpr std::string_view kApiDefault = "https://www.youtube.com";

std::mutex g_start_mutex;
std::atomic<bool> g_started = false;
std::uint16_t g_port = 0;  // written before g_started, read after it
std::atomic<int> g_live = 0;
// Connection threads are detached and may still run while the process exits, so whatever they
// touch is made once and never destroyed.
// Connections still waiting for their first bytes, oldest first.
std::mutex& g_waiting_mutex = *new std::mutex;
std::deque<int>& g_waiting = *new std::deque<int>;

ServerSeams& seams() {
  static ServerSeams& s = *new ServerSeams;
  return s;
}

std::string errno_text(int err) {
  return os_error_message(std::error_code(err, std::system_category()));
}

std::string build_page() {
  std::string page = seams().page;
  if (page.empty()) {
    auto file = find_page_file("/player.html");
    if (file) page = std::move(file->content);
  }
  std::string api = endpoint_base("ytembed", kApiDefault);
  if (api != kApiDefault) {
    std::string from = std::string(kApiDefault) + "/iframe_api";
    if (auto at = page.find(from); at != std::string::npos) {
      page.replace(at, from.size(), api + "/iframe_api");
    }
  }
  return page;
}

const std::string& ok_answer() {
  static const std::string& answer = *new std::string([] {
    const std::string& page = player_page();
    std::string a =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    a += page;
    return a;
  }());
  return answer;
}

// The second word of the first line, words split by Unicode white space; "/" without one.
std::string_view target_of(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t i = 0;
  int word = 0;
  std::int32_t start = -1;
  while (i < length) {
    std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (start < 0 && !space) {
      start = at;
    } else if (start >= 0 && space) {
      if (++word == 2) return line.substr(start, at - start);
      start = -1;
    }
  }
  if (start >= 0 && ++word == 2) return line.substr(start);
  return "/";
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Half-closes and reads what the client still sends for a short while, so that a longer
// request than one receive takes gets its answer instead of a reset.
void drain_and_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  std::size_t drained = 0;
  char scratch[4096];
  while (drained < kDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void serve_player_request(int fd) {
  timeval timeout{};
  timeout.tv_sec = seams().receive_timeout_ms / 1000;
  timeout.tv_usec = (seams().receive_timeout_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[kReceiveBytes] = {};
  {
    std::lock_guard lock(g_waiting_mutex);
    g_waiting.push_back(fd);
  }
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  {
    // Taken out before the descriptor can close, so an eviction never reaches a reused one.
    std::lock_guard lock(g_waiting_mutex);
    if (auto it = std::find(g_waiting.begin(), g_waiting.end(), fd); it != g_waiting.end()) {
      g_waiting.erase(it);
    }
  }
  if (n < 0) n = 0;
  send_all(fd, player_answer_for(std::string_view(buffer, static_cast<std::size_t>(n))));
  drain_and_close(fd);
}

void connection_thread(int fd) {
  serve_player_request(fd);
  g_live.fetch_sub(1);
}

// Wakes the connection that has waited longest for its first bytes; it answers nothing and
// ends. Its thread is still counted until it has closed, so the count may pass the cap by the
// few being ended; twice the cap is the hard limit.
bool evict_longest_waiting() {
  if (g_live.load() > 2 * kMaxConnections) return false;
  std::lock_guard lock(g_waiting_mutex);
  if (g_waiting.empty()) return false;
  ::shutdown(g_waiting.front(), SHUT_RDWR);
  g_waiting.pop_front();
  return true;
}

[[noreturn]] void accept_loop(int listener) {
  int failures = 0;
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors and the like: wait a little longer each time instead of spinning.
      ++failures;
      if (failures > 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1000, 5 << std::min(failures, 8))));
      }
      continue;
    }
    failures = 0;
    if (g_live.fetch_add(1) >= kMaxConnections && !evict_longest_waiting()) {
      g_live.fetch_sub(1);
      ::close(fd);
      continue;
    }
    try {
      std::thread(connection_thread, fd).detach();
    } catch (const std::system_error&) {
      g_live.fetch_sub(1);
      ::close(fd);
    }
  }
}

bool start_accept_thread(int listener) {
  try {
    std::thread(accept_loop, listener).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Result<std::uint16_t> local_port(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return CommandError::other("player server addr: " + errno_text(errno));
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return CommandError::other("player server addr: invalid argument");
}

}  // namespace

int listen_loopback(bool v6, std::uint16_t port) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  int rc;
  if (v6) {
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

const std::string& player_page() {
  static const std::string& page = *new std::string(build_page());
  return page;
}

std::string_view player_answer_for(std::string_view received) {
  std::string_view target = target_of(received);
  std::string_view path = target.substr(0, target.find('?'));
  return path == "/player" ? std::string_view(ok_answer()) : kNotFound;
}

Result<std::uint16_t> ensure_player_server() {
  if (g_started.load(std::memory_order_acquire)) return g_port;
  // Later callers wait here for the first start and then read its port.
  std::lock_guard lock(g_start_mutex);
  if (g_started.load(std::memory_order_acquire)) return g_port;
  if (player_page().empty()) return CommandError::other("player server: the page is missing");
  ok_answer();

  int v4 = -1;
  int v6 = -1;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    v4 = seams().listen(false, 0);
    if (v4 < 0) return CommandError::other("player server bind: " + errno_text(-v4));
    auto bound = local_port(v4);
    if (!bound) {
      ::close(v4);
      return bound.error();
    }
    port = *bound;
    v6 = seams().listen(true, port);
    // No IPv6 loopback at all: 127.0.0.1 alone is what localhost reaches.
    if (v6 >= 0 || v6 != -EADDRINUSE || attempt + 1 == kPortTries) break;
    ::close(v4);
  }
  if (!start_accept_thread(v4)) {
    ::close(v4);
    if (v6 >= 0) ::close(v6);
    return CommandError::other("player server thread: " + errno_text(EAGAIN));
  }
  if (v6 >= 0 && !start_accept_thread(v6)) ::close(v6);
  g_port = port;
  g_started.store(true, std::memory_order_release);
  return port;
}

void set_server_seams_for_tests(ServerSeams s) {
  if (!s.listen) s.listen = listen_loopback;
  seams() = std::move(s);
}

int live_connections() {
  return g_live.load();
}

}  // namespace kvl::embed
