// The player page is asked once per run, but a stuck or slow loopback server shows as a blank
// player: requests one after another and 32 at once, against a floor measured in the same run
// (a bare accept loop on one thread that writes the same bytes and closes).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "embed/player_server.h"

namespace kvl::embed {
namespace {

constexpr std::string_view kRequest = "GET /player HTTP/1.1\r\nHost: localhost\r\n\r\n";

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request; answers the number of bytes that came back (0 when the connection failed).
std::size_t ask(std::uint16_t port) {
  int fd = connect_to(port);
  if (fd < 0) return 0;
  ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buf[16384];
  std::size_t total = 0;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

void answer_bare(int fd) {
  static const std::string answer(player_answer_for(kRequest));
  char buf[2048];
  (void)::recv(fd, buf, sizeof buf, 0);
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

// Floors: accept, read once, write the same answer, close; on the accepting thread itself, or
// on a fresh thread per connection as the server does (its cost is the thread start).
std::uint16_t start_floor(bool thread_each) {
  int listener = listen_loopback(false, 0);
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  std::thread([listener, thread_each] {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      if (thread_each) {
        std::thread(answer_bare, fd).detach();
      } else {
        answer_bare(fd);
      }
    }
  }).detach();
  return ntohs(a.sin_port);
}

std::uint16_t inline_floor() {
  static std::uint16_t port = start_floor(false);
  return port;
}

std::uint16_t threaded_floor() {
  static std::uint16_t port = start_floor(true);
  return port;
}

std::uint16_t server_port() {
  auto port = ensure_player_server();
  return port ? *port : 0;
}

// Only an answer that came back whole counts: a refused, cut or stuck one is a failure, and
// `failed` shows how many there were.
void run(benchmark::State& state, std::uint16_t port) {
  static const std::size_t whole = player_answer_for(kRequest).size();
  std::size_t bytes = 0, answers = 0, failed = 0;
  for (auto _ : state) {
    std::size_t got = ask(port);
    if (got == whole) {
      bytes += got;
      ++answers;
    } else {
      ++failed;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["answers"] =
      benchmark::Counter(static_cast<double>(answers), benchmark::Counter::kIsRate);
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) {
    // Every connection thread must be gone shortly after the last answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (live_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["live_after"] = live_connections();
  }
}

void BM_FloorInline(benchmark::State& state) {
  run(state, inline_floor());
}
void BM_FloorThreadEach(benchmark::State& state) {
  run(state, threaded_floor());
}
void BM_Player(benchmark::State& state) {
  run(state, server_port());
}

BENCHMARK(BM_FloorInline)->UseRealTime();
BENCHMARK(BM_FloorThreadEach)->UseRealTime();
BENCHMARK(BM_Player)->UseRealTime();
BENCHMARK(BM_FloorInline)->Threads(32)->UseRealTime();
BENCHMARK(BM_FloorThreadEach)->Threads(32)->UseRealTime();
BENCHMARK(BM_Player)->Threads(32)->UseRealTime();

}  // namespace
}  // namespace kvl::embed

BENCHMARK_MAIN();
