// Fake lyrics sites on 127.0.0.1: LRCLIB, NetEase, lyrics.ovh, ChartLyrics and Genius, one
// scripted server each. A script answers the requests to one route by call number.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool never_answer = false;  // accept the request and hold it until the server stops

  static Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply text(int status, std::string body, std::string type = "text/html; charset=utf-8") {
    Reply r = json(status, std::move(body));
    r.content_type = std::move(type);
    return r;
  }
  static Reply hang() {
    Reply r = json(503, "");
    r.never_answer = true;
    return r;
  }
};

// One site. Routes are matched by the raw request target (path and query as sent) first,
// then by the decoded path; anything else gets the fallback (404 "{}" unless set).
class ScriptedSite {
 public:
  ScriptedSite();
  ~ScriptedSite();
  ScriptedSite(const ScriptedSite&) = delete;
  ScriptedSite& operator=(const ScriptedSite&) = delete;

  bool start(int port = 0);
  void stop();
  std::string url() const { return server_.url(); }

  // The n-th request to `route` gets replies[n]; the last reply repeats.
  void script(const std::string& route, std::vector<Reply> replies);
  void fallback(Reply reply);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The request targets in order, "path?query" as sent.
  std::vector<std::string> targets() const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  RecordingServer server_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  struct Script {
    std::vector<Reply> replies;
    size_t calls = 0;
  };
  std::map<std::string, Script> scripts_;
  Reply fallback_ = Reply::json(404, "{}");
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
