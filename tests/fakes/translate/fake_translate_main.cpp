// fake-translate: every translation service on 127.0.0.1 for the browser tests.
//   fake-translate [--port N]
// The first line of output is "listening on http://127.0.0.1:PORT"; SIGINT or SIGTERM ends it.
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/stop_signals.h"
#include "fakes/translate/fake_translate.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: fake-translate [--port N]\n";
      return 2;
    }
  }
  kvl::fakes::StopSignals stop_signals;

  kvl::fakes::FakeTranslate fake;
  if (!fake.start(port)) {
    std::cerr << "fake-translate: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "listening on " << fake.url() << std::endl;
  stop_signals.wait();
  fake.stop();
  return 0;
}
