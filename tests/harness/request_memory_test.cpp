// Requests whose trees would take gigabytes, sent to a kvl-harness whose address space is
// capped: each is refused with a reason and the program goes on serving.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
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
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  harness.pid = ::fork();
  ASSERT_GE(harness.pid, 0);
  if (harness.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    rlimit cap{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &cap);
    // A few malloc arenas, so the cap counts what is used rather than what is reserved.
    ::setenv("MALLOC_ARENA_MAX", "2", 1);
    ::execl(KVL_HARNESS_BINARY, KVL_HARNESS_BINARY, "--port", "0", "--data", data.c_str(),
            "--secrets", "memory", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto colon = line.rfind(':');
  ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line;
  harness.port = std::stoi(line.substr(colon + 1));
}

// "{"a":[{},{},...]}" of about `bytes`: three bytes a value, each a map when built.
std::string empty_objects_body(std::size_t bytes) {
  std::string text = R"({"a":[{})";
  text.reserve(bytes);
  while (text.size() + 5 < bytes) text += ",{}";
  return text + "]}";
}

httplib::Result post(int port, const std::string& body) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  return client.Post("/invoke/app_platform", body, "application/json");
}

TEST(HarnessRequestMemory, RequestsThatWouldTakeGigabytesAreRefusedAndTheProgramLives) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space cap";
  const fs::path data = fs::temp_directory_path() / ("kvl-harness-memory-" + std::to_string(::getpid()));
  fs::remove_all(data);
  Harness harness;
  start(harness, data);
  ASSERT_GT(harness.port, 0);

  struct Case {
    const char* name;
    std::size_t bytes;
    int at_once;
  };
  for (const Case& c : {Case{"one request of the largest size", kvl::kMaxRequestBytes - 64, 1},
                        Case{"four requests of 32 MB at once", 32u << 20, 4}}) {
    const std::string body = empty_objects_body(c.bytes);
    std::vector<std::future<httplib::Result>> sent;
    for (int i = 0; i < c.at_once; ++i) {
      sent.push_back(std::async(std::launch::async, [&] { return post(harness.port, body); }));
    }
    for (auto& one : sent) {
      auto answer = one.get();
      ASSERT_TRUE(answer) << c.name << ": the program ended (" << httplib::to_string(answer.error())
                          << ")";
      EXPECT_EQ(answer->status, 413) << c.name;
      EXPECT_NE(answer->body.find("request too large to read"), std::string::npos)
          << c.name << ": " << answer->body;
    }
    ASSERT_TRUE(harness.running()) << c.name;
    // And it still serves a real request.
    auto small = post(harness.port, "{}");
    ASSERT_TRUE(small) << c.name;
    EXPECT_EQ(small->status, 200) << c.name << ": " << small->body;
  }
  fs::remove_all(data);
}

}  // namespace
