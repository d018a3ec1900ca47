// fake-services: the fakes of outside services for the browser tests, all at once.
//   fake-services
// Prints one line "NAME=URL" per service (the form of kvl-harness --endpoint), then "ready";
// SIGINT or SIGTERM ends it.
#include <csignal>
#include <iostream>

#include "fakes/art/fake_art.h"
#include "fakes/lyrics/fake_lyrics.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: fake-services\n";
    return 2;
  }
  // Server threads inherit the blocked signals, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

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
  int signal = 0;
  sigwait(&stop_signals, &signal);
  for (auto* fake : art.all()) fake->stop();
  lyrics.stop();
  return 0;
}
