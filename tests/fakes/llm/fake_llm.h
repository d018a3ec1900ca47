// A fake OpenAI-compatible language-model service on 127.0.0.1. "/v1/chat/completions" (also
// under a leading "/192.168.x.y", for a base that names a home network) answers by a script chosen
// with the request's model; streams are chunked text/event-stream replies written piece by piece.
// Every reply carries "x-routed-via: fake-llm/<model>". Paths without
// "/v1" answer 404, so a base without it exercises the second candidate.
//
// Scripts (model name):
//   echo (also any unknown or missing model)  the last user message, in three pieces
//   reasoning        reasoning pieces, then the answer
//   json             one application/json reply even when a stream was asked for
//   unauthorized     401 {"error":{"message":"Invalid API key"}}
//   broken           500 with a plain-text body
//   midstream-error  two pieces of answer, then an error event "overloaded"
//   slow             twenty pieces, 100 ms apart
//   chatty           20,000 pieces of one to three characters (markdown among them), over about 10 s:
//                    piece i is kChattyFragments[i % 8]
//   gated            one piece, then waits until the gate opens (POST /control/gate "open"),
//                    then one more piece and [DONE]; after 60 s closed it breaks the stream off
//                    (long enough for a test on a busy machine to open it first)
//   stepped          waits at the gate, sends "before ", waits at the gate again, then "after" and
//                    [DONE]: POST /control/gate "step" lets the streams waiting now take one step
//                    and keeps the gate closed, so a test sees the answer before and between pieces
// GET /__requests lists the chat requests served, in order, as [{path, body}].
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

inline constexpr int kChattyPieces = 20000;
inline constexpr const char* kChattyFragments[] = {"가", "**", "굵", "** ", "`c`", " ", "말", "\n\n"};

class FakeLlm {
 public:
  FakeLlm();
  ~FakeLlm();

  bool start(int port = 0);
  void stop();
  std::string url() const { return server_.url(); }
  // The base a client should be given: the address with "/v1".
  std::string base() const { return url() + "/v1"; }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  void open_gate();
  void close_gate();
  // Lets each stream waiting at the closed gate now go on to its next step.
  void step_gate();
  // How many gated streams are waiting at the gate now (GET /control/waiting).
  int waiting_at_gate() const;

 private:
  void chat(const httplib::Request& req, httplib::Response& res);
  bool wait_at_gate();

  RecordingServer server_;
  mutable std::mutex mutex_;
  std::condition_variable gate_changed_;
  bool gate_open_ = false;
  unsigned gate_steps_ = 0;  // counts step_gate calls; a waiter goes on when it changes
  bool stopping_ = false;
  int waiting_ = 0;
};

}  // namespace kvl::fakes
