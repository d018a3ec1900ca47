// A fake of the fact and encyclopedia sites on 127.0.0.1: Wikipedia (per language), namu wiki,
// Songfacts, Songtell, Genius and the iTunes Search API, each under a path prefix of one
// server. Each address answers a script of replies in call order (RecordingServer::script);
// the last reply repeats. Requests are recorded with their headers in arrival order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

class FakeFacts {
 public:
  FakeFacts();
  bool start(int port = 0);
  void stop() { server_.stop(); }
  std::string url() const { return server_.url(); }

  // Points every fact and knowledge endpoint of this process at the fake.
  void point_endpoints() const;
  // The endpoint overrides as NAME=URL pairs, for kvl-harness.
  std::vector<std::string> endpoint_args() const;

  // `target` is the path and query exactly as the client sends them, e.g.
  // "/genius/api/search/multi?q=Tides". A target without a script answers 404.
  void script(const std::string& target, std::vector<Reply> replies) {
    server_.script(target, std::move(replies));
  }
  // Fixtures for one playing song, used by the browser tests.
  void load_demo_song();

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

 private:
  RecordingServer server_;
};

}  // namespace kvl::fakes
