// A fake relay server on 127.0.0.1. Per dataset it keeps an epoch (never one that an earlier
// fake, in this process or another, gave out), a sequence counter, the ops in sequence order,
// the greatest accepted stamp per device and a prune point; pushes that repeat a (device,
// stamp) are dropped.
//
//   GET  /v1/health                  {"ver":"fake-relay"}
//   POST /v1/push                    gzip or plain {"dev","ops":[{"ds","line"}]}
//                                    -> {"epoch","acked_t":{ds:stamp}}
//   GET  /v1/pull?since&ds&limit     -> {"epoch","ops":[…],"next","more"}, or 410 {"oldest"}
//                                       when ops after `since` were pruned
//   GET  /v1/stream?since&ds         chunked text/event-stream: the ops after `since` as
//                                    "op" events, then new ones as they arrive, and whatever
//                                    pieces a test sends, each written as its own chunk
//   POST /__control                  the switches below as {"action":…}, for browser tests;
//                                    "add_op" {ds,dev,line} and "open_streams" answer
//                                    {"seq"} and {"open"}
//   GET  /__requests                 the request log, for browser tests
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <deque>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  bool start(int port = 0);
  void stop();
  std::string url() const { return server_.url(); }

  // Requests in arrival order, control requests left out: `body` decompressed, `raw_body`
  // as sent.
  std::vector<RecordedRequest> requests() const;
  // The targets ("path?query") of the requests to one path.
  std::vector<std::string> targets(const std::string& path) const;
  void clear_requests() { server_.clear_requests(); }

  // ---- Switches.
  // A new store for the dataset ("" = every dataset): ops, acks and counters are gone and
  // the epoch changes.
  void reset_epoch(const std::string& ds = "");
  std::string epoch(const std::string& ds) const;
  // Forgets the ops below `oldest`; a pull from before it answers 410 {"oldest":oldest}.
  void prune(const std::string& ds, int64_t oldest);
  // Requests to `path` (after the first `after` of them, `times` of them, -1 for all) get
  // this canned answer instead of being served.
  void answer(const std::string& path, int status, std::string body, int after = 0,
              int times = -1);
  // answer() with {"error": error}.
  void reject(const std::string& path, int status, const std::string& error, int after = 0,
              int times = -1);
  // answer() with no body and "Location: <location>".
  void redirect(const std::string& path, int status, std::string location, int after = 0,
                int times = -1);
  void clear_answers();
  // Requests without "Authorization: Bearer <token>" get 401 {"error":"unauthorized"}.
  void require_token(std::string token);
  // Every request waits this long before it is served.
  void delay(int ms);
  // Every request waits until hang(false) or stop().
  void hang(bool on);
  // Appends an op as given (any JSON text, valid or not) at the dataset's next sequence
  // number, which it answers. Open streams get it as an "op" event.
  int64_t inject(const std::string& ds, const std::string& op_json);
  // An op of the usual form, as if `dev` had pushed it.
  int64_t add_op(const std::string& ds, const std::string& dev, const std::string& line);
  // A "hint" op {"kind":"hint","seq":N} at the next sequence number.
  int64_t inject_hint(const std::string& ds);

  // ---- Streams.
  // Writes each piece as its own chunk to every open stream, `gap_ms` apart.
  void stream_send(const std::vector<std::string>& pieces, int gap_ms = 5);
  // Ends every open stream's body cleanly.
  void close_streams();
  // Open streams right now.
  int open_streams() const;
  // Waits until at least `count` streams are open (false after `timeout_ms`).
  bool wait_for_streams(int count, int timeout_ms = 5000) const;

  // ---- What the relay holds.
  int64_t last_seq(const std::string& ds) const;
  // (dev, line) of the ops of the usual form, in sequence order.
  std::vector<std::pair<std::string, std::string>> lines(const std::string& ds) const;

 private:
  struct Op {
    int64_t seq;
    std::string json;  // as it goes out on the wire
  };
  struct Dataset {
    std::string epoch;
    int64_t counter = 0;
    int64_t oldest = 1;
    std::vector<Op> ops;
    std::map<std::string, std::string> acked;  // device -> greatest stamp
    std::set<std::pair<std::string, std::string>> seen;  // (device, stamp)
    std::vector<std::pair<std::string, std::string>> lines;
  };
  struct Answer {
    std::string path;
    int status;
    std::string body;
    int after;
    int times;
    int seen = 0;
    std::string location;
  };
  struct Stream {
    std::string ds;
    std::deque<std::string> queue;  // taken from the front, one piece per chunk
    bool closing = false;
  };

  Dataset& dataset(const std::string& ds);  // mutex_ held
  std::string new_epoch();                  // mutex_ held
  int64_t append_op(Dataset& d, const std::string& ds, const std::string& json);  // mutex_ held
  // True when the request was answered by a switch (token, canned answer, delay, hang).
  bool intercepted(const httplib::Request& req, httplib::Response& res);
  void push(const httplib::Request& req, httplib::Response& res);
  void pull(const httplib::Request& req, httplib::Response& res);
  void stream(const httplib::Request& req, httplib::Response& res);
  void control(const httplib::Request& req, httplib::Response& res);

  RecordingServer server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Dataset> datasets_;
  std::string instance_;  // differs between any two fakes, of one process or of two
  int epochs_made_ = 0;
  std::vector<Answer> answers_;
  std::string token_;
  int delay_ms_ = 0;
  bool hanging_ = false;
  bool stopping_ = false;
  std::map<uint64_t, std::shared_ptr<Stream>> streams_;
  uint64_t next_stream_ = 1;
};

// Inflates one gzip member (or returns nullopt for bytes that are not one).
std::optional<std::string> gunzip(const std::string& bytes);

}  // namespace kvl::fakes
