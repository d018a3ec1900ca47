// A fake of every translation service on 127.0.0.1, one route per service. By default each
// answers "ko:" in front of every non-empty line of the text it was given, in that service's
// reply shape; a test can script the status, body and delay of each request instead, hold
// requests until it releases them, and read the peak number of requests served at once.
// Amazon requests are checked against the secret key set with aws_secret(): a signature that
// does not match the bytes received is answered 403.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/recording_server.h"

namespace kvl::fakes {

enum class TranslateService {
  Google,
  MyMemory,
  Lingva,
  DeepL,
  Microsoft,
  GoogleCloud,
  PapagoDetect,
  Papago,
  Libre,
  Amazon
};

// Status, JSON body, delay and hold, in that order.
using TranslateReply = Reply;

// What one request asked: the texts to translate in order (one for the piece services, one per
// line for DeepL, Microsoft and Google Cloud) and, for Lingva, the path prefix of the instance.
struct TranslateAsk {
  std::vector<std::string> texts;
  std::string instance;
};

// The default translation: "ko:" before every non-empty line.
std::string fake_translation(const std::string& text);

class FakeTranslate {
 public:
  FakeTranslate();
  ~FakeTranslate();

  bool start(int port = 0);
  void stop();
  std::string url() const { return server_.url(); }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }

  // Decides the reply of each request of `service`; nullopt gives the default answer.
  using Script = std::function<std::optional<TranslateReply>(const TranslateAsk&)>;
  void script(TranslateService service, Script script);
  // Every request of `service` gets this reply.
  void answer(TranslateService service, TranslateReply reply);

  void release() { server_.release(); }  // lets held requests answer
  int in_flight() const { return in_flight_; }
  int peak_in_flight() const { return peak_; }
  void reset_peak() { peak_ = 0; }

  void aws_secret(std::string secret);
  int bad_signatures() const { return bad_signatures_; }

 private:
  void serve(TranslateService service, const httplib::Request& req, httplib::Response& res);
  TranslateAsk ask_of(TranslateService service, const httplib::Request& req) const;
  std::string default_body(TranslateService service, const TranslateAsk& ask) const;
  bool signature_ok(const httplib::Request& req);

  RecordingServer server_;
  mutable std::mutex mutex_;
  std::map<TranslateService, Script> scripts_;
  std::string aws_secret_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> bad_signatures_{0};
};

}  // namespace kvl::fakes
