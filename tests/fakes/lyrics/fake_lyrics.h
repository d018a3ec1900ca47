// Fake lyrics sites on 127.0.0.1: LRCLIB, NetEase, lyrics.ovh, ChartLyrics and Genius, one
// scripted server each.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

// One site: every GET answers from the scripts of RecordingServer, 404 "{}" where none is set,
// and "/__requests" answers the log as [{path, query}].
class ScriptedSite : public RecordingServer {
 public:
  ScriptedSite() {
    serve_request_log();
    serve_scripts(Reply::json(404, "{}"));
  }
};

// The five sites, named by their endpoint ids.
struct FakeLyrics {
  ScriptedSite lrclib, netease, lyricsovh, chartlyrics, genius;

  bool start();
  void stop();
  // {endpoint id, base URL} of each site.
  std::vector<std::pair<std::string, std::string>> endpoints() const;
  // Songs for the browser tests and kvl-harness: "Blue Sky" by "The Band" is found at every
  // site; anything else is not; LRCLIB answers 503 for the artist "Down".
  void serve_sample_songs();
};

}  // namespace kvl::fakes
