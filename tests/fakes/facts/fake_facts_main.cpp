// fake-facts: the fact and encyclopedia sites on 127.0.0.1 for the browser tests.
//   fake-facts [--port N]
// Prints "listening on http://127.0.0.1:PORT", then one "endpoint NAME=URL" line per service;
// SIGINT or SIGTERM ends it.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/facts/fake_facts.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: fake-facts [--port N]\n";
      return 2;
    }
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kvl::fakes::FakeFacts fake;
  if (!fake.start(port)) {
    std::cerr << "fake-facts: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  fake.load_demo_song();
  std::cout << "listening on " << fake.url() << "\n";
  for (const auto& arg : fake.endpoint_args()) std::cout << "endpoint " << arg << "\n";
  std::cout.flush();
  int signal = 0;
  sigwait(&stop_signals, &signal);
  fake.stop();
  return 0;
}
