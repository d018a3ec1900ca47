// fake-youtube: serves the YouTube fixtures on 127.0.0.1 for the browser tests.
//   fake-youtube [--port N] [--fixtures DIR] [--playlist-misses N] [--embed-media]
// The first line of output is "listening on http://127.0.0.1:PORT"; SIGINT or SIGTERM ends it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/fake_youtube.h"
#include "fakes/stop_signals.h"

int main(int argc, char** argv) {
  int port = 0;
  int misses = 0;
  bool embed_media = false;
  std::string fixtures = kvl::fakes::default_youtube_fixture_dir();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--embed-media") {
      embed_media = true;
    } else if ((arg == "--port" || arg == "--fixtures" || arg == "--playlist-misses") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--port") port = std::atoi(value.c_str());
      if (arg == "--fixtures") fixtures = value;
      if (arg == "--playlist-misses") misses = std::atoi(value.c_str());
    } else {
      std::cerr << "usage: fake-youtube [--port N] [--fixtures DIR] [--playlist-misses N] "
                   "[--embed-media]\n";
      return 2;
    }
  }

  kvl::fakes::StopSignals stop_signals;

  kvl::fakes::FakeYouTube fake(fixtures);
  if (!fake.start(port)) {
    std::cerr << "fake-youtube: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  fake.miss_playlist_pages(misses);
  fake.set_embed_media(embed_media);
  std::cout << "listening on " << fake.url() << std::endl;
  stop_signals.wait();
  fake.stop();
  return 0;
}
