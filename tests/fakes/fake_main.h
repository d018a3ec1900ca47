// The whole program of a fake service that takes only "--port N" (0: any free port): it prints
// "listening on http://127.0.0.1:PORT" first and ends on SIGINT or SIGTERM.
#pragma once

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/stop_signals.h"

namespace kvl::fakes {

// `ready` runs once the fake listens; the lines it returns are printed after the first.
template <class Fake>
int run_fake_service(int argc, char** argv, const std::string& name,
                     const std::function<std::vector<std::string>(Fake&)>& ready = {}) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: " << name << " [--port N]\n";
      return 2;
    }
  }
  StopSignals stop_signals;
  Fake fake;
  if (!fake.start(port)) {
    std::cerr << name << ": cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::vector<std::string> lines = ready ? ready(fake) : std::vector<std::string>{};
  std::cout << "listening on " << fake.url() << "\n";
  for (const auto& line : lines) std::cout << line << "\n";
  std::cout.flush();
  stop_signals.wait();
  fake.stop();
  return 0;
}

}  // namespace kvl::fakes
