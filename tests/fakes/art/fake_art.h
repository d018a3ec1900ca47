// Fakes of the album-art services on 127.0.0.1: iTunes Search, Deezer's album search,
// MusicBrainz, the Cover Art Archive and Discogs. By default each search answers one hit named
// after the query, with picture addresses pointing back at the same fake, and every
// "/image/..." path answers small picture bytes of its own. Tests replace any path's answer;
// "{{BASE}}" in a replaced answer's body or headers becomes the fake's address.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

// A few bytes that begin like a JPEG and differ by name.
std::string fake_picture(std::string_view name);

class FakeArtService {
 public:
  // `name` is the service's endpoint id: itunes, deezer, musicbrainz, coverartarchive, discogs.
  explicit FakeArtService(std::string name);

  bool start(int port = 0);
  void stop() { server_.stop(); }
  const std::string& name() const { return name_; }
  std::string url() const { return server_.url(); }

  // What was served; "/__requests" answers the same list as JSON [{"path","query"}] for the
  // browser tests.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  // From now on requests to `path` (exact, without the query) whose raw query holds
  // `query_has` get this reply; the latest matching answer wins.
  void answer(const std::string& path, Reply reply, std::string query_has = "");
  // Back to the default answers, with an empty request log.
  void reset();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  // The latest answer set for this request, "{{BASE}}" filled in.
  std::optional<Reply> canned(const httplib::Request& req) const;
  std::string default_search(const httplib::Request& req) const;

  std::string name_;
  RecordingServer server_;
  mutable std::mutex mutex_;
  struct Canned {
    std::string path, query_has;
    Reply reply;
  };
  std::vector<Canned> canned_;
};

// The five art fakes together.
struct FakeArt {
  FakeArtService itunes{"itunes"};
  FakeArtService deezer{"deezer"};
  FakeArtService musicbrainz{"musicbrainz"};
  FakeArtService coverartarchive{"coverartarchive"};
  FakeArtService discogs{"discogs"};

  bool start();
  std::vector<FakeArtService*> all();
  // Every request of every fake, as "service path?query", in no particular order across fakes.
  std::vector<std::string> log();
  void reset();
};

}  // namespace kvl::fakes
