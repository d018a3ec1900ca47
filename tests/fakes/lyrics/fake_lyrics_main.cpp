// fake-lyrics: the five fake lyrics sites with their sample songs, for kvl-harness and the
// browser tests. Prints one "NAME=URL" line per site (ready for kvl-harness --endpoint), then
// "ready"; SIGINT or SIGTERM ends it.
#include <csignal>
#include <iostream>

#include "fakes/lyrics/fake_lyrics.h"

int main() {
  // Server threads inherit the blocked signals, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kvl::fakes::FakeLyrics fake;
  if (!fake.start()) {
    std::cerr << "fake-lyrics: cannot listen on 127.0.0.1\n";
    return 1;
  }
  fake.serve_sample_songs();
  for (const auto& [name, url] : fake.endpoints()) std::cout << name << "=" << url << "\n";
  std::cout << "ready" << std::endl;
  int signal = 0;
  sigwait(&stop_signals, &signal);
  fake.stop();
  return 0;
}
