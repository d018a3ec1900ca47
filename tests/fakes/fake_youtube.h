// A fake YouTube on 127.0.0.1 serving the hand-made pages and answers of
// tests/fixtures/youtube: results pages, a watch page, playlist pages and the web client's
// search, browse and next endpoints, answered by path and by request body. Image URLs in the
// fixtures point back at this server ("{{BASE}}" is replaced with its address). It also stands
// in for the IFrame Player API script ("/iframe_api") and serves a short WAV for it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "fakes/recording_server.h"

namespace kvl::fakes {

std::string default_youtube_fixture_dir();

class FakeYouTube {
 public:
  explicit FakeYouTube(std::string fixture_dir = default_youtube_fixture_dir());

  bool start(int port = 0);
  void stop() { server_.stop(); }
  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  // The next `count` playlist pages are answered without their embedded JSON.
  void miss_playlist_pages(int count) { playlist_misses_ = count; }
  // The player API stand-in at "/iframe_api" plays a WAV of its own in a real media element.
  void set_embed_media(bool on) { embed_media_ = on; }

  // Answers every request to `path` with this status and body from now on.
  void answer_with(const std::string& path, int status, std::string body,
                   std::string content_type = "text/html; charset=utf-8");

  // A fixture file with "{{BASE}}" replaced by this server's address; "" when missing.
  std::string fixture(const std::string& name) const;

 private:
  bool overridden(const httplib::Request& req, httplib::Response& res);
  void serve_fixture(const std::string& name, httplib::Response& res, const char* type);
  void serve_api(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);

  std::string dir_;
  RecordingServer server_;
  std::atomic<int> playlist_misses_{0};
  std::atomic<bool> embed_media_{false};
  std::mutex mutex_;
  struct Canned {
    int status;
    std::string body, type;
  };
  std::map<std::string, Canned> overrides_;
};

}  // namespace kvl::fakes
