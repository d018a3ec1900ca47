// fake-freellmapi: the fake gateway for the browser tests, and the program the fake installer
// sets up.
//   fake-freellmapi [--port N] [--write-config] [--idle-exit SECONDS] [--no-session]
//   fake-freellmapi --release VARIANT [--port N]   (the release location; see fake_release.h)
// Prints "listening on http://127.0.0.1:PORT" first; ends on SIGINT, SIGTERM, "/__quit" or
// after SECONDS without a request.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "fakes/freellmapi/fake_freellmapi.h"
#include "fakes/freellmapi/fake_release.h"
#include "fakes/stop_signals.h"

namespace {

// Waits for a stop signal, or until `more` says no, checking every 200 ms.
template <class More>
void wait(const sigset_t& set, More more) {
  timespec tick{0, 200 * 1000 * 1000};
  while (more()) {
    if (sigtimedwait(&set, nullptr, &tick) > 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool write_config = false;
  bool session = true;
  int idle_exit = 0;
  std::string release;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--idle-exit" && i + 1 < argc) {
      idle_exit = std::atoi(argv[++i]);
    } else if (arg == "--release" && i + 1 < argc) {
      release = argv[++i];
    } else if (arg == "--write-config") {
      write_config = true;
    } else if (arg == "--no-session") {
      session = false;
    } else {
      std::cerr << "usage: fake-freellmapi [--port N] [--write-config] [--idle-exit S] "
                   "[--no-session] | --release VARIANT [--port N]\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (!release.empty()) {
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    kvl::fakes::FakeRelease fake(release, self);
    if (!fake.start(port)) return 1;
    std::cout << "listening on " << fake.url() << std::endl;
    wait(set, [] { return true; });
    fake.stop();
    return 0;
  }

  kvl::fakes::FakeFreellmapi fake;
  fake.set_session(session);
  if (!fake.start(port)) {
    std::cerr << "fake-freellmapi: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  if (write_config) {
    const char* appdata = std::getenv("APPDATA");
    if (appdata == nullptr || !fake.write_config(appdata)) {
      std::cerr << "fake-freellmapi: cannot write the config under $APPDATA\n";
      return 1;
    }
  }
  std::cout << "listening on " << fake.url() << std::endl;
  wait(set, [&] {
    if (fake.quit_requested()) return false;
    return idle_exit <= 0 ||
           std::chrono::steady_clock::now() - fake.last_seen() < std::chrono::seconds(idle_exit);
  });
  fake.stop();
  return 0;
}
