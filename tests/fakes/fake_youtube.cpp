/*
 * Serves YouTube fixture files from a directory over a RecordingServer. Every page route and API
 * route first checks the per-path overrides set by answer_with. It then picks a fixture file by
 * path, query or JSON body, with "{{BASE}}" replaced by the server address; a missing fixture
 * gives 404 for pages and "{}" for API answers. Thumbnail routes draw an SVG per name, /iframe_api
 * fills in its media flag from embed_media_, and the WAV clip is built once. Overrides live under
 * mutex_; the playlist miss count and the media flag are atomics that tests may change while the
 * server runs.
 */
#include "fakes/fake_youtube.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kvl::fakes {
namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file reads as "", which serve_fixture turns into a 404; an empty file
  // does too.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Accepts 1 to 100 letters, digits, '-' or '_', so ids taken from a request never put '/', '.' or
// other separators into a fixture file name.
bool safe_name(const std::string& token) {
  if (token.empty() || token.size() > 100) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A small picture with a colour of its own per name, so thumbnails look distinct.
std::string picture(const std::string& name) {
  // Hashes the name byte by byte. Masking with 0x7f7f7f keeps each colour channel at or below
  // 0x7f; for example, a hash ending in 0xffffff gives #7f7f7f.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%06x", h & 0x7f7f7f);
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\">") +
         "<rect width=\"320\" height=\"180\" fill=\"" + colour + "\"/></svg>";
}

// Two seconds of a quiet 440 Hz tone, 8 kHz mono 16-bit.
std::string clip_wav() {
  // 16000 samples of 2 bytes each. The header is 44 bytes, so the RIFF size field is 36 + 32000 =
  // 32036 and the data chunk holds 32000 bytes.
  constexpr std::uint32_t rate = 8000, samples = rate * 2;
  std::string out;
  // Writes v little-endian in `bytes` bytes, as WAV requires.
  auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out += "RIFF";
  put(36 + samples * 2, 4);
  out += "WAVEfmt ";
  // The fmt chunk: size 16, PCM (1), one channel, 8000 Hz, byte rate 16000, block align 2, 16 bits
  // per sample.
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) {
    double v = 2000.0 * std::sin(2 * 3.141592653589793 * 440.0 * i / rate);
    // Amplitude 2000 out of 32767. Casting to int16 and then to uint16 keeps a negative sample's
    // two's-complement bits for put.
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
  }
  return out;
}

}  // namespace

std::string default_youtube_fixture_dir() {
  // The path comes from the KVL_YOUTUBE_FIXTURES macro given at build time.
  return KVL_YOUTUBE_FIXTURES;
}

FakeYouTube::FakeYouTube(std::string fixture_dir) : dir_(std::move(fixture_dir)) {
  server_.get("/results", [this](const httplib::Request& req, httplib::Response& res) {
    if (overridden(req, res)) return;
    // An "sp" parameter, whatever its value, selects the playlist-filtered results page.
    serve_fixture(req.has_param("sp") ? "results-playlists.html" : "results.html", res,
                  "text/html; charset=utf-8");
  });
  server_.get("/watch", [this](const httplib::Request& req, httplib::Response& res) {
    if (overridden(req, res)) return;
    // A video may have a watch page of its own ("watch.<id>.html").
    const std::string id = req.get_param_value("v");
    std::string name = "watch." + id + ".html";
    // An id that fails safe_name, or one without its own file, falls back to the shared
    // watch.html.
    if (!safe_name(id) || !std::filesystem::exists(std::filesystem::path(dir_) / name)) {
      name = "watch.html";
    }
    serve_fixture(name, res, "text/html; charset=utf-8");
  });
  server_.get("/playlist", [this](const httplib::Request& req, httplib::Response& res) {
    if (overridden(req, res)) return;
    // fetch_sub returns the old count. With 2 set, the first two requests get the error page; the
    // third sees 0 and drops the count to -1, and the reset below puts it back to 0 before the
    // fixture is served.
    if (playlist_misses_.fetch_sub(1) > 0) {
      res.set_content("<html><body>Something went wrong</body></html>", "text/html");
      return;
    }
    playlist_misses_ = 0;
    // Lists whose id starts with "RD" get the empty playlist page.
    bool mix = req.get_param_value("list").starts_with("RD");
    serve_fixture(mix ? "playlist-empty.html" : "playlist.html", res, "text/html; charset=utf-8");
  });
  server_.post(R"(/youtubei/v1/(search|browse|next))",
               [this](const httplib::Request& req, httplib::Response& res) {
                 if (overridden(req, res)) return;
                 // matches[1] is search, browse or next, and it names the fixture family.
                 serve_api(req.matches[1], req, res);
               });
  // Shared by both thumbnail routes. These routes, the script route and the clip route all skip
  // overrides.
  auto image = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(picture(req.matches[1]), "image/svg+xml");
  };
  server_.get("/iframe_api", [this](const httplib::Request&, httplib::Response& res) {
    std::string text = fixture("iframe_api.js");
    const std::string mark = "{{MEDIA}}";
    // Only the first "{{MEDIA}}" is replaced.
    if (auto at = text.find(mark); at != std::string::npos) {
      text.replace(at, mark.size(), embed_media_ ? "true" : "false");
    }
    res.set_content(text, "text/javascript; charset=utf-8");
  });
  server_.get("/ytembed/clip.wav", [](const httplib::Request&, httplib::Response& res) {
    // Built once on the first request and reused after that.
    static const std::string wav = clip_wav();
    res.set_content(wav, "audio/wav");
  });
  server_.get(R"(/thumbs/([^/]+))", image);
  server_.get(R"(/vi/([^/]+)/hqdefault\.jpg)", image);
}

bool FakeYouTube::start(int port) {
  return server_.start(port);
}

void FakeYouTube::answer_with(const std::string& path, int status, std::string body,
                              std::string content_type) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier override for the same path. The key is the path without its query.
  overrides_[path] = {status, std::move(body), std::move(content_type)};
}

bool FakeYouTube::overridden(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  auto it = overrides_.find(req.path);
  if (it == overrides_.end()) return false;
  res.status = it->second.status;
  res.set_content(it->second.body, it->second.type.c_str());
  return true;
}

std::string FakeYouTube::fixture(const std::string& name) const {
  std::string text = read_file(std::filesystem::path(dir_) / name);
  const std::string base = server_.url();
  // Each search restarts from the beginning after a replacement; 8 is the length of "{{BASE}}".
  for (size_t at; (at = text.find("{{BASE}}")) != std::string::npos;) {
    text.replace(at, 8, base);
  }
  return text;
}

void FakeYouTube::serve_fixture(const std::string& name, httplib::Response& res, const char* type) {
  std::string text = fixture(name);
  if (text.empty()) {
    res.status = 404;
    return;
  }
  res.set_content(text, type);
}

void FakeYouTube::serve_api(const std::string& endpoint, const httplib::Request& req,
                            httplib::Response& res) {
  // Parses without throwing. An invalid body becomes a discarded value whose is_object() is false,
  // so the answer ends up as "{}".
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  std::string name;
  if (body.is_object() && body.contains("videoId") && body["videoId"].is_string()) {
    std::string id = body["videoId"];
    // For example, POST /youtubei/v1/next with {"videoId":"abc"} tries next.video.abc.json, and
    // otherwise next.video.json.
    name = endpoint + ".video." + id + ".json";
    if (!safe_name(id) || !std::filesystem::exists(std::filesystem::path(dir_) / name)) {
      name = endpoint + ".video.json";
    }
  } else if (body.is_object() && body.contains("continuation") &&
             body["continuation"].is_string()) {
    std::string token = body["continuation"];
    // For example, browse with continuation "sort-top" reads browse.comments-section.json. A token
    // that fails safe_name leaves name empty.
    if (token == "sort-top") token = "comments-section";  // the default order
    if (safe_name(token)) name = endpoint + "." + token + ".json";
  }
  std::string text = name.empty() ? std::string() : fixture(name);
  // An empty name or a missing file answers "{}".
  res.set_content(text.empty() ? "{}" : text, "application/json");
}

}  // namespace kvl::fakes
