// Requests whose trees would take gigabytes, sent to a kvl-harness whose address space is
// capped: each is refused with a reason and the program goes on serving.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Far below what the refused requests would build (tens of gigabytes), well above what the
// program needs to refuse them.
constexpr rlim_t kAddressSpace = 3ull << 30;

struct Harness {
  pid_t pid = -1;
  int port = -1;
  ~Harness() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

void start(Harness& harness, const fs::path& data) {
  // Its output goes to a file: a pipe closed after the first line would end it at its next line.
  fs::create_directories(data);
  const fs::path out = data / "stdout.log";
  harness.pid = ::fork();
  ASSERT_GE(harness.pid, 0);
  if (harness.pid == 0) {
    std::FILE* file = std::fopen(out.c_str(), "w");
    if (file == nullptr) std::_Exit(126);
    ::dup2(::fileno(file), 1);
    rlimit cap{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &cap);
    // A few malloc arenas, so the cap counts what is used rather than what is reserved.
    ::setenv("MALLOC_ARENA_MAX", "2", 1);
    ::execl(KVL_HARNESS_BINARY, KVL_HARNESS_BINARY, "--port", "0", "--data",
            (data / "home").c_str(), "--secrets", "memory", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  std::string line;
  for (int i = 0; i < 300 && line.find('\n') == std::string::npos && harness.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream file(out);
    line.assign(std::istreambuf_iterator<char>(file), {});
  }
  line = line.substr(0, line.find('\n'));
  ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line;
  harness.port = std::stoi(line.substr(line.rfind(':') + 1));
}

// "{"a":[{},{},...]}" of about `bytes`: three bytes a value, each a map when built.
std::string empty_objects_body(std::size_t bytes) {
  std::string text = R"({"a":[{})";
  const std::size_t head = text.size();
  const std::size_t more = bytes > head + 5 ? (bytes - head - 5 + 2) / 3 : 0;
  // Filled in place: hundreds of megabytes appended three bytes at a time cost seconds.
  text.resize(head + 3 * more);
  for (std::size_t at = head; at < text.size(); at += 3) {
    text[at] = ',';
    text[at + 1] = '{';
    text[at + 2] = '}';
  }
  return text + "]}";
}

struct Answer {
  int status = 0;  // 0: the connection ended without an answer
  std::string body;
};

// One POST over a plain socket (this httplib's client fails to send bodies past ~128 MB).
Answer post(int port, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string head = "POST /invoke/app_platform HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(port) +
                       "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    bool sent = true;
    for (std::string_view part : {std::string_view(head), std::string_view(body)}) {
      while (sent && !part.empty()) {
        ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        sent = n > 0;
        if (sent) part.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; sent && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    if (reply.rfind("HTTP/1.1 ", 0) == 0) {
      answer.status = std::stoi(reply.substr(9, 3));
      auto end = reply.find("\r\n\r\n");
      if (end != std::string::npos) answer.body = reply.substr(end + 4);
    }
  }
  ::close(fd);
  return answer;
}

TEST(HarnessRequestMemory, RequestsThatWouldTakeGigabytesAreRefusedAndTheProgramLives) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space cap";
  struct Case {
    const char* name;
    std::size_t bytes;
    int at_once;
  };
  // Each case builds half-gigabyte trees before their refusal; run apart, each against its own
  // capped harness, they take turns with nothing but the machine's other work.
  auto run = [](const Case& c, const fs::path& data) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    Harness harness;
    start(harness, data);
    ASSERT_GT(harness.port, 0);
    const std::string body = empty_objects_body(c.bytes);
    std::vector<std::future<Answer>> sent;
    for (int i = 0; i < c.at_once; ++i) {
      sent.push_back(std::async(std::launch::async, [&] { return post(harness.port, body); }));
    }
    for (auto& one : sent) {
      Answer answer = one.get();
      EXPECT_EQ(answer.status, 413);
      EXPECT_NE(answer.body.find("request too large to read"), std::string::npos) << answer.body;
    }
    ASSERT_TRUE(harness.running());
    // And it still serves a real request.
    Answer small = post(harness.port, "{}");
    EXPECT_EQ(small.status, 200) << small.body;
    fs::remove_all(data);
  };
  const std::string stem = "kvl-harness-memory-" + std::to_string(::getpid());
  auto largest = std::async(std::launch::async, run,
                            Case{"one request of the largest size", kvl::kMaxRequestBytes - 64, 1},
                            fs::temp_directory_path() / (stem + "-largest"));
  run(Case{"four requests of 32 MB at once", 32u << 20, 4},
      fs::temp_directory_path() / (stem + "-at-once"));
  largest.get();
}

}  // namespace
