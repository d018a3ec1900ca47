/*
 * Fakes several translation services on one server: each route tags its requests with a
 * TranslateService and hands them to serve(). serve() reads the texts out of that service's
 * request shape with ask_of(), lets a test script answer first, otherwise builds default_body() in
 * the service's reply shape from fake_translation(), and for Amazon recomputes the SigV4
 * signature, turning a mismatch into 403. Scripts and the AWS secret are guarded by mutex_, while
 * the in-flight and peak counters are updated atomically across worker threads.
 */
#include "fakes/translate/fake_translate.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace kvl::fakes {
namespace {

using nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  // getline drops a final empty line, so one is added back when text ends in a newline or is
  // empty: "a\nb\n" gives a, b and "", and "" gives one empty line.
  if (text.empty() || text.back() == '\n') lines.emplace_back();
  return lines;
}

// Two lowercase digits per byte, high nibble first.
std::string hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return hex(d, sizeof d);
}

// Returns raw bytes rather than hex so the SigV4 key derivation can feed each result in as the
// next key.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), d, &n);
  return std::string(reinterpret_cast<char*>(d), n);
}

// "Credential=AK/20240101/us-east-1/translate/aws4_request, SignedHeaders=a;b, Signature=hex"
std::map<std::string, std::string> auth_fields(const std::string& value) {
  std::map<std::string, std::string> out;
  // The word before the first space names the algorithm and is dropped; each comma-separated part
  // then splits at its first '='.
  size_t space = value.find(' ');
  std::istringstream in(space == std::string::npos ? "" : value.substr(space + 1));
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    size_t eq = part.find('=');
    if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
  }
  return out;
}

// getline drops a trailing empty part, so "a;b;" gives two parts.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

}  // namespace

// Prefixes "ko:" to each non-empty line and keeps blank lines and breaks in place: "hi\n\nyo"
// becomes "ko:hi\n\nko:yo", and "a\n" becomes "ko:a\n".
std::string fake_translation(const std::string& text) {
  std::string out;
  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!lines[i].empty()) out += "ko:" + lines[i];
  }
  return out;
}

FakeTranslate::FakeTranslate() {
  // Four chunks of six lines each can be in flight at once, with room to spare.
  server_.set_worker_threads(48);
  // Builds one handler per service, each forwarding to serve() with its tag.
  auto route = [this](TranslateService service) {
    return [this, service](const httplib::Request& req, httplib::Response& res) {
      serve(service, req, res);
    };
  };
  server_.get("/translate_a/single", route(TranslateService::Google));
  server_.get("/get", route(TranslateService::MyMemory));
  // The optional first segment is captured as the instance and the rest of the path as the text.
  server_.get(R"((?:/([^/]+))?/api/v1/auto/ko/([\s\S]*))", route(TranslateService::Lingva));
  // "/v2/translate" also fits the Libre pattern below, so DeepL is registered first for its paths
  // to reach it.
  server_.post(R"((?:/[^/]+)?/v2/translate)", route(TranslateService::DeepL));
  server_.post("/translate", route(TranslateService::Microsoft));
  server_.post(R"((?:/[^/]+)+/translate)", route(TranslateService::Libre));
  server_.post("/language/translate/v2", route(TranslateService::GoogleCloud));
  server_.post("/langs/v1/dect", route(TranslateService::PapagoDetect));
  server_.post("/nmt/v1/translation", route(TranslateService::Papago));
  server_.post("/", route(TranslateService::Amazon));
}

FakeTranslate::~FakeTranslate() {
  stop();
}

bool FakeTranslate::start(int port) {
  return server_.start(port);
}

void FakeTranslate::stop() {
  server_.stop();
}

void FakeTranslate::script(TranslateService service, Script script) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier script for that service.
  scripts_[service] = std::move(script);
}

void FakeTranslate::answer(TranslateService service, TranslateReply reply) {
  // A script that ignores the ask and always returns the same reply.
  script(service, [reply](const TranslateAsk&) { return reply; });
}

void FakeTranslate::aws_secret(std::string secret) {
  std::lock_guard lock(mutex_);
  aws_secret_ = std::move(secret);
}

TranslateAsk FakeTranslate::ask_of(TranslateService service, const httplib::Request& req) const {
  TranslateAsk ask;
  // Parsed without exceptions for the services that send JSON; a bad body is simply not an array
  // or object, so no texts are read.
  json body = json::parse(req.body, nullptr, false);
  switch (service) {
    case TranslateService::Google:
    case TranslateService::MyMemory:
      ask.texts.push_back(req.get_param_value("q"));
      break;
    case TranslateService::Lingva:
      ask.instance = req.matches[1];
      ask.texts.push_back(req.matches[2]);
      break;
    case TranslateService::DeepL:
      for (size_t i = 0; i < req.get_param_value_count("text"); ++i) {
        ask.texts.push_back(req.get_param_value("text", i));
      }
      break;
    case TranslateService::Microsoft:
      if (body.is_array()) {
        for (const auto& item : body) ask.texts.push_back(item.value("Text", ""));
      }
      break;
    case TranslateService::GoogleCloud:
      if (body.is_object() && body.contains("q")) {
        for (const auto& q : body["q"]) ask.texts.push_back(q.get<std::string>());
      }
      break;
    case TranslateService::PapagoDetect:
      ask.texts.push_back(req.get_param_value("query"));
      break;
    case TranslateService::Papago:
      ask.texts.push_back(req.get_param_value("text"));
      break;
    case TranslateService::Libre:
      if (body.is_object()) ask.texts.push_back(body.value("q", ""));
      break;
    case TranslateService::Amazon:
      if (body.is_object()) ask.texts.push_back(body.value("Text", ""));
      break;
  }
  return ask;
}

std::string FakeTranslate::default_body(TranslateService service, const TranslateAsk& ask) const {
  // Single-text services translate only the first text, while DeepL, Microsoft and Google Cloud
  // answer one translation per text, in order.
  std::string first = ask.texts.empty() ? "" : ask.texts.front();
  std::string tr = fake_translation(first);
  switch (service) {
    case TranslateService::Google: {
      // Google answers one segment per source line, each but the last ending in its "\n".
      json segments = json::array();
      std::vector<std::string> lines = lines_of(tr);
      for (size_t i = 0; i < lines.size(); ++i) {
        std::string piece = lines[i] + (i + 1 < lines.size() ? "\n" : "");
        // Each segment holds the translated piece, a source placeholder, two nulls and the number
        // 3.
        segments.push_back({piece, "src", nullptr, nullptr, 3});
      }
      return json::array({segments, nullptr, "en"}).dump();
    }
    case TranslateService::MyMemory:
      return json{{"responseData", {{"translatedText", tr}}}, {"responseStatus", 200}}.dump();
    case TranslateService::Lingva:
      return json{{"translation", tr}}.dump();
    case TranslateService::DeepL: {
      json list = json::array();
      for (const auto& t : ask.texts) {
        list.push_back({{"detected_source_language", "EN"}, {"text", fake_translation(t)}});
      }
      return json{{"translations", list}}.dump();
    }
    case TranslateService::Microsoft: {
      json list = json::array();
      for (const auto& t : ask.texts) {
        list.push_back(
            {{"translations", json::array({{{"text", fake_translation(t)}, {"to", "ko"}}})}});
      }
      return list.dump();
    }
    case TranslateService::GoogleCloud: {
      json list = json::array();
      for (const auto& t : ask.texts) list.push_back({{"translatedText", fake_translation(t)}});
      return json{{"data", {{"translations", list}}}}.dump();
    }
    case TranslateService::PapagoDetect:
      return R"({"langCode":"en"})";
    case TranslateService::Papago:
      return json{{"message", {{"result", {{"srcLangType", "en"}, {"translatedText", tr}}}}}}
          .dump();
    case TranslateService::Libre:
      return json{{"translatedText", tr}}.dump();
    case TranslateService::Amazon:
      return json{
          {"SourceLanguageCode", "en"}, {"TargetLanguageCode", "ko"}, {"TranslatedText", tr}}
          .dump();
  }
  return "{}";
}

// Recomputes the signature from what arrived: the signed headers' values, the body's bytes.
bool FakeTranslate::signature_ok(const httplib::Request& req) {
  std::string secret;
  {
    std::lock_guard lock(mutex_);
    secret = aws_secret_;
  }
  auto fields = auth_fields(req.get_header_value("Authorization"));
  std::vector<std::string> scope = split(fields["Credential"], '/');
  // A credential needs five '/'-separated parts; the last four form the scope, the first is the
  // access key and is not checked.
  if (scope.size() != 5) return false;
  std::string canonical_headers;
  for (const auto& name : split(fields["SignedHeaders"], ';')) {
    canonical_headers += name + ":" + req.get_header_value(name) + "\n";
  }
  // The query string is empty and the method POST, matching the Amazon route, which takes POST to
  // "/".
  std::string canonical = "POST\n" + req.path + "\n\n" + canonical_headers + "\n" +
                          fields["SignedHeaders"] + "\n" + sha256(req.body);
  std::string date = req.get_header_value("X-Amz-Date");
  std::string scope_text = scope[1] + "/" + scope[2] + "/" + scope[3] + "/" + scope[4];
  std::string to_sign = "AWS4-HMAC-SHA256\n" + date + "\n" + scope_text + "\n" + sha256(canonical);
  // The signing key chains HMACs over "AWS4" plus the secret, then each scope part in turn, each
  // output keying the next.
  std::string key = hmac(hmac(hmac(hmac("AWS4" + secret, scope[1]), scope[2]), scope[3]), scope[4]);
  std::string expected = hmac(key, to_sign);
  return hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()) ==
         fields["Signature"];
}

void FakeTranslate::serve(TranslateService service, const httplib::Request& req,
                          httplib::Response& res) {
  int now = ++in_flight_;
  // peak_ only rises: the loop retries when another thread changed it first and stops once it is
  // at least now.
  for (int peak = peak_; now > peak && !peak_.compare_exchange_weak(peak, now);) {
  }
  TranslateAsk ask = ask_of(service, req);
  Script script;
  {
    std::lock_guard lock(mutex_);
    // The script is copied out under the lock and called outside it, so a slow script holds up
    // neither other requests nor script().
    if (auto it = scripts_.find(service); it != scripts_.end()) script = it->second;
  }
  TranslateReply reply;
  // A script that returns nullopt lets the request be served normally with the default body.
  if (auto scripted = script ? script(ask) : std::nullopt) {
    reply = *scripted;
  } else {
    reply.body = default_body(service, ask);
  }
  // The signature check runs after the script, so even a scripted reply becomes 403 when the
  // Amazon signature does not match.
  if (service == TranslateService::Amazon && !signature_ok(req)) {
    ++bad_signatures_;
    reply = Reply::json(403, R"({"message":"The request signature we calculated does not match"})");
  }
  server_.send(reply, res);
  --in_flight_;
}

}  // namespace kvl::fakes
