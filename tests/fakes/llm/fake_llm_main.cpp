// fake-llm: a fake OpenAI-compatible service on 127.0.0.1 for the browser tests.
//   fake-llm [--port N]
// The first line of output is "listening on http://127.0.0.1:PORT"; SIGINT or SIGTERM ends it.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/llm/fake_llm.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: fake-llm [--port N]\n";
      return 2;
    }
  }

  // Server threads inherit the blocked signals, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kvl::fakes::FakeLlm fake;
  if (!fake.start(port)) {
    std::cerr << "fake-llm: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "listening on " << fake.url() << std::endl;
  int signal = 0;
  sigwait(&stop_signals, &signal);
  fake.stop();
  return 0;
}
