// fake-services: the fakes of outside services for the browser tests, all at once.
//   fake-services
// Prints one line "NAME=URL" per service (the form of kvl-harness --endpoint), then "ready";
// SIGINT or SIGTERM ends it.
#include <iostream>

#include "fakes/art/fake_art.h"
#include "fakes/lyrics/fake_lyrics.h"
#include "fakes/stop_signals.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: fake-services\n";
    return 2;
  }
  kvl::fakes::StopSignals stop_signals;

  kvl::fakes::FakeArt art;
  kvl::fakes::FakeLyrics lyrics;
  if (!art.start() || !lyrics.start()) {
    std::cerr << "fake-services: cannot listen on 127.0.0.1\n";
    return 1;
  }
  lyrics.serve_sample_songs();
  for (auto* fake : art.all()) std::cout << fake->name() << "=" << fake->url() << "\n";
  for (const auto& [name, url] : lyrics.endpoints()) std::cout << name << "=" << url << "\n";
  std::cout << "ready" << std::endl;
  stop_signals.wait();
  for (auto* fake : art.all()) fake->stop();
  lyrics.stop();
  return 0;
}
