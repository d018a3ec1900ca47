// The server keeps process-wide state (one start per process); every case runs in a process
// of its own under CTest.
#include "embed/player_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/embedded_assets.h"
#include "lib/endpoints.h"

namespace kvl::embed {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string ok_answer(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

int connect_to(std::uint16_t port, bool v6 = false, int receive_buffer = 0) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (at most 60 s, a deadline only for a server that
// never closes); "<reset>" marks an answer cut short by a reset instead of an orderly close.
std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) out += "<reset>";
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string ask(std::uint16_t port, std::string_view request, bool v6 = false) {
  int fd = connect_to(port, v6);
  if (fd < 0) return "<refused>";
  if (!request.empty()) send_text(fd, request);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

// Waits for `done` to hold, at most 20 s: a deadline only for a fault, never reached on a busy
// machine.
template <class Done>
void wait_until(Done done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

void wait_until_idle() {
  wait_until([] { return live_connections() == 0; });
}

TEST(PlayerServer, AnswersEachRequestByItsFirstReceive) {
  // Far beyond the case's run, so an answer that comes is judged by the bytes sent so far.
  set_server_seams_for_tests({.receive_timeout_ms = 120'000});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok()) << port.error().message;
  const std::string ok = ok_answer(player_page());
  const std::string long_target = "GET /player?" + std::string(2988, 'x') + " HTTP/1.1\r\n\r\n";

  struct Case {
    const char* what;
    std::string request;
    std::string_view want;
  } cases[] = {
      {"plain GET", "GET /player HTTP/1.1\r\nHost: localhost\r\n\r\n", ok},
      {"query after the path", "GET /player?v=abc HTTP/1.1\r\n\r\n", ok},
      {"HEAD", "HEAD /player HTTP/1.1\r\n\r\n", ok},
      {"POST with a body", "POST /player HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", ok},
      {"LF line ends", "GET /player HTTP/1.1\nHost: x\n\n", ok},
      {"no line end at all", "GET /player", ok},
      {"tabs and repeated spaces", "GET \t  /player   HTTP/1.1\r\n\r\n", ok},
      {"no-break space between words", "GET\xc2\xa0/player HTTP/1.1\r\n\r\n", ok},
      {"a 3,000-byte target", long_target, ok},
      {"trailing slash", "GET /player/ HTTP/1.1\r\n\r\n", kNotFound},
      {"other letter case", "GET /Player HTTP/1.1\r\n\r\n", kNotFound},
      {"root", "GET / HTTP/1.1\r\n\r\n", kNotFound},
      {"the file name", "GET /player.html HTTP/1.1\r\n\r\n", kNotFound},
      {"one word", "GET\r\n\r\n", kNotFound},
      {"path on the second line", "GET\r\n/player\r\n", kNotFound},
      {"invalid UTF-8 in the target", "GET /player\xff HTTP/1.1\r\n\r\n", kNotFound},
      // The rest of the line never comes: the server answers what it has, without waiting.
      {"request line cut in the first receive", "GET /pla", kNotFound},
  };
  for (const auto& c : cases) {
    int fd = connect_to(*port);
    ASSERT_GE(fd, 0);
    send_text(fd, c.request);
    std::string answer = read_all(fd);
    ::close(fd);
    EXPECT_EQ(answer, c.want) << c.what;
  }

  // A client that closes its side without sending.
  int early = connect_to(*port);
  ::shutdown(early, SHUT_WR);
  EXPECT_EQ(read_all(early), kNotFound) << "early close";
  ::close(early);
  wait_until_idle();
  EXPECT_EQ(live_connections(), 0);
}

TEST(PlayerServer, AClientThatNeverSendsGetsTheNotFoundAnswerAtTheReceiveLimit) {
  set_server_seams_for_tests({.receive_timeout_ms = 300});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(ask(*port, ""), kNotFound);
  wait_until_idle();
  EXPECT_EQ(live_connections(), 0);
}

TEST(PlayerServer, ServesTheInterfacePageWithOnlyTheApiAddressChanged) {
  auto file = find_page_file("/player.html");
  ASSERT_TRUE(file);
  std::string page = file->content;
  const std::string api = "https://www.youtube.com/iframe_api";
  ASSERT_NE(page.find(api), std::string::npos);
  set_endpoint_override("ytembed", "http://127.0.0.1:9/stub/");
  page.replace(page.find(api), api.size(), "http://127.0.0.1:9/stub/iframe_api");
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(ask(*port, "GET /player HTTP/1.1\r\n\r\n"), ok_answer(page));
}

TEST(PlayerServer, ServesTheInterfacePageUnchangedWithoutAnOverride) {
  auto file = find_page_file("/player.html");
  ASSERT_TRUE(file);
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(ask(*port, "GET /player HTTP/1.1\r\n\r\n"), ok_answer(file->content));
}

TEST(PlayerServer, ConcurrentFirstCallsShareOnePort) {
  std::atomic<int> v4_listens = 0;
  set_server_seams_for_tests({.listen = [&](bool v6, std::uint16_t port) {
    if (!v6) {
      ++v4_listens;
      std::this_thread::sleep_for(20ms);  // widen the window for a race
    }
    return listen_loopback(v6, port);
  }});
  std::vector<std::future<Result<std::uint16_t>>> calls;
  for (int i = 0; i < 16; ++i) calls.push_back(std::async(std::launch::async, ensure_player_server));
  std::set<std::uint16_t> ports;
  for (auto& c : calls) {
    auto port = c.get();
    ASSERT_TRUE(port.ok());
    ports.insert(*port);
  }
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_EQ(v4_listens.load(), 1);
  EXPECT_EQ(*ensure_player_server(), *ports.begin());
  EXPECT_EQ(v4_listens.load(), 1) << "a started server opens no listener";
}

TEST(PlayerServer, AFailedStartIsReportedAndTheNextCallStartsIt) {
  std::atomic<int> refusals = 1;
  set_server_seams_for_tests({.listen = [&](bool v6, std::uint16_t port) {
    if (!v6 && refusals-- > 0) return -EACCES;
    return listen_loopback(v6, port);
  }});
  auto failed = ensure_player_server();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "player server bind: Permission denied (os error 13)");
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(ask(*port, "GET /nothing HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(PlayerServer, WithoutIpv6LoopbackServesIpv4Alone) {
  std::atomic<int> v4_listens = 0;
  set_server_seams_for_tests({.listen = [&](bool v6, std::uint16_t port) {
    if (v6) return -EADDRNOTAVAIL;
    ++v4_listens;
    return listen_loopback(v6, port);
  }});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(v4_listens.load(), 1);
  EXPECT_EQ(ask(*port, "GET /x HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(PlayerServer, MovesToAFreshPortWhileIpv6HasItsPortTaken) {
  std::vector<std::uint16_t> tried;
  set_server_seams_for_tests({.listen = [&](bool v6, std::uint16_t port) {
    if (v6 && tried.size() < 3) {
      tried.push_back(port);
      return -EADDRINUSE;
    }
    return listen_loopback(v6, port);
  }});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  ASSERT_EQ(tried.size(), 3u);
  for (auto old : tried) {
    if (old != *port) {
      EXPECT_EQ(ask(old, "GET / HTTP/1.1\r\n\r\n"), "<refused>") << old;
    }
  }
  if (ask(*port, "", true) == "<refused>") GTEST_SKIP() << "no IPv6 loopback on this machine";
  EXPECT_EQ(ask(*port, "GET /x HTTP/1.1\r\n\r\n", true), kNotFound);
}

TEST(PlayerServer, KeepsIpv4AfterIpv6PortsStayTaken) {
  int v4_listens = 0;
  set_server_seams_for_tests({.listen = [&](bool v6, std::uint16_t port) {
    if (v6) return -EADDRINUSE;
    ++v4_listens;
    return listen_loopback(v6, port);
  }});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(v4_listens, 8);
  EXPECT_EQ(ask(*port, "GET /x HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(PlayerServer, APeerResettingMidAnswerHarmsNothingElse) {
  std::signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end this process
  // Far more than the socket buffers hold, so the server is still sending when the reset comes.
  set_server_seams_for_tests({.page = std::string(32 << 20, 'p')});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  for (int i = 0; i < 3; ++i) {
    int fd = connect_to(*port);
    send_text(fd, "GET /player HTTP/1.1\r\n\r\n");
    char buf[1024];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  wait_until_idle();
  EXPECT_EQ(live_connections(), 0);
  EXPECT_EQ(ask(*port, "GET / HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(PlayerServer, AtTheCapTheLongestSilentConnectionMakesRoom) {
  // Far beyond the case's run: only an eviction can free a place while it runs.
  set_server_seams_for_tests({.receive_timeout_ms = 120'000});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  std::vector<int> idle;
  for (int i = 0; i < 128; ++i) idle.push_back(connect_to(*port));
  wait_until([] { return live_connections() >= 128; });
  ASSERT_EQ(live_connections(), 128);
  EXPECT_EQ(ask(*port, "GET /player HTTP/1.1\r\n\r\n"), ok_answer(player_page()));
  // The count never stays above the cap, and the silent connection that made room was ended
  // without an answer. Which one waited longest depends on when its thread started, not on the
  // order of the connects, so look at all of them.
  wait_until([] { return live_connections() <= 127; });
  EXPECT_LE(live_connections(), 127);
  int ended = 0;
  for (int fd : idle) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    EXPECT_LE(n, 0) << "a silent connection was answered";
    if (n == 0) ++ended;
  }
  EXPECT_GE(ended, 1);
  for (int fd : idle) ::close(fd);
  wait_until_idle();
  EXPECT_EQ(ask(*port, "GET / HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(PlayerServer, AFloodOfSilentConnectionsNeverKeepsThePageFromLoading) {
  set_server_seams_for_tests({.receive_timeout_ms = 3000});
  auto port = ensure_player_server();
  ASSERT_TRUE(port.ok());
  std::atomic<bool> flooding = true;
  std::thread flood([&] {
    std::deque<int> open;
    while (flooding) {
      int fd = connect_to(*port);
      if (fd >= 0) open.push_back(fd);
      if (open.size() > 400) {
        ::close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) ::close(fd);
  });
  std::this_thread::sleep_for(200ms);
  // Each request waits behind the flood's connections queued before it, which the server takes
  // one by one: on a busy machine that is seconds, not a fault. So the requests overlap, spread
  // over the flood, instead of adding up their waits.
  std::vector<std::future<std::string>> asks;
  for (int i = 0; i < 20; ++i) {
    asks.push_back(std::async(std::launch::async, [&] { return ask(*port, "GET /player HTTP/1.1\r\n\r\n"); }));
    std::this_thread::sleep_for(50ms);
  }
  int served = 0;
  for (auto& answer : asks) served += answer.get() == ok_answer(player_page()) ? 1 : 0;
  flooding = false;
  flood.join();
  EXPECT_EQ(served, 20);
  wait_until_idle();
  EXPECT_EQ(live_connections(), 0);
}

}  // namespace
}  // namespace kvl::embed
