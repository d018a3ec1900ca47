/*
 * Fakes the picture services, one named instance per service, with each request passing through
 * the same order of checks. Replies scripted with answer() come first: the newest one whose path
 * matches and whose query contains the given text wins, with "{{BASE}}" replaced by the server's
 * own address. Otherwise any /image/ path gets fake picture bytes, the coverartarchive instance
 * redirects /release/ paths into /image/, and the rest get a per-service default search result or
 * a 404. The scripted list is guarded by a mutex because tests add replies while server threads
 * read them. FakeArt groups the five instances to start, log and reset them together.
 */
#include "fakes/art/fake_art.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

namespace kvl::fakes {
namespace {

// The search resumes after the inserted base, so a base that itself contained the marker could not
// make the loop run forever.
std::string replace_base(std::string text, const std::string& base) {
  const std::string marker = "{{BASE}}";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), base);
    at += base.size();
  }
  return text;
}

// A path segment standing for a query, so each query's pictures have addresses of their own.
std::string segment(const std::string& text) {
  // The text's std::hash is written as zero-padded hex of up to 16 digits. The 17th byte holds the
  // terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016zx", std::hash<std::string>{}(text));
  return buf;
}

}  // namespace

std::string fake_picture(std::string_view name) {
  // Four fixed leading bytes are followed by the name, so each picture's bytes are told apart by
  // its name.
  return "\xFF\xD8\xFF\xE0" + std::string(name);
}

FakeArtService::FakeArtService(std::string name) : name_(std::move(name)) {
  // The request log is what requests() and FakeArt::log read. One catch-all GET route sends every
  // path through serve().
  server_.serve_request_log();
  server_.get(R"(/.*)",
              [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

bool FakeArtService::start(int port) {
  return server_.start(port);
}

// Replies are appended, and canned() scans from the back, so a later reply for the same path and
// query wins. An empty query_has matches any query.
void FakeArtService::answer(const std::string& path, Reply reply, std::string query_has) {
  std::lock_guard lock(mutex_);
  canned_.push_back({path, std::move(query_has), std::move(reply)});
}

void FakeArtService::reset() {
  std::lock_guard lock(mutex_);
  canned_.clear();
  server_.clear_requests();
}

// Scripted replies come first, so a test can override even the image paths and the redirect.
void FakeArtService::serve(const httplib::Request& req, httplib::Response& res) {
  if (std::optional<Reply> reply = canned(req)) {
    server_.send(*reply, res);
    return;
  }
  if (req.path.starts_with("/image/")) {
    res.set_content(fake_picture(name_ + req.path), "image/jpeg");
    return;
  }
  // The Cover Art Archive sends its pictures on with a 307, like the real one.
  if (name_ == "coverartarchive" && req.path.starts_with("/release/")) {
    res.status = 307;
    // The redirect points back into this same fake's /image/ path, so following it lands on the
    // branch above.
    res.set_header("Location", url() + "/image" + req.path + ".jpg");
    return;
  }
  std::string body = default_search(req);
  // An empty body means this service has no default for the path.
  if (body.empty()) {
    res.status = 404;
    res.set_content("<html><body>Not found</body></html>", "text/html");
    return;
  }
  res.set_content(body, "application/json");
}

std::optional<Reply> FakeArtService::canned(const httplib::Request& req) const {
  std::lock_guard lock(mutex_);
  // The query string keeps its leading '?'. A target with no '?' gives an empty query, because
  // min(npos, size) is the size.
  const std::string query = req.target.substr(std::min(req.target.find('?'), req.target.size()));
  for (auto it = canned_.rbegin(); it != canned_.rend(); ++it) {
    if (it->path != req.path || query.find(it->query_has) == std::string::npos) continue;
    // The stored reply is copied before the substitution, so the script keeps its marker for the
    // next request.
    Reply reply = it->reply;
    reply.body = replace_base(reply.body, url());
    for (auto& header : reply.headers) header.second = replace_base(header.second, url());
    return reply;
  }
  return std::nullopt;
}

std::string FakeArtService::default_search(const httplib::Request& req) const {
  using nlohmann::json;
  // Each default answer is one result that echoes the query. Its picture addresses lie under
  // /image/, so serve() can answer them, and they differ per query through segment().
  const std::string base = url();
  if (name_ == "itunes" && req.path == "/search") {
    const std::string term = req.get_param_value("term");
    return json{
        {"resultCount", 1},
        {"results",
         {{{"artistName", term},
           {"collectionName", term},
           {"trackName", term},
           {"artworkUrl100", base + "/image/itunes/" + segment(term) + "/source/100x100bb.jpg"}}}}}
        .dump();
  }
  if (name_ == "deezer" && req.path == "/search/album") {
    const std::string q = req.get_param_value("q");
    const std::string pictures = base + "/image/deezer/" + segment(q);
    return json{{"data",
                 {{{"title", q},
                   {"artist", {{"name", q}}},
                   {"cover_xl", pictures + "/xl.jpg"},
                   {"cover_big", pictures + "/big.jpg"},
                   {"cover_medium", pictures + "/medium.jpg"}}}}}
        .dump();
  }
  if (name_ == "musicbrainz" && req.path == "/ws/2/release/") {
    return json{{"releases", {{{"id", "b1a9c0e9-57f3-4e54-8f2a-6c1d2e3f4a5b"}}}}}.dump();
  }
  if (name_ == "discogs" && req.path == "/database/search") {
    const std::string q = req.get_param_value("q");
    return json{{"results", {{{"cover_image", base + "/image/discogs/" + segment(q) + ".jpg"}}}}}
        .dump();
  }
  return "";
}

// Starting stops at the first service that fails; the ones before it stay started.
bool FakeArt::start() {
  for (auto* fake : all()) {
    if (!fake->start()) return false;
  }
  return true;
}

std::vector<FakeArtService*> FakeArt::all() {
  return {&itunes, &deezer, &musicbrainz, &coverartarchive, &discogs};
}

// Lines read "name path?query", grouped by service in the order of all(), not in the order the
// requests arrived.
std::vector<std::string> FakeArt::log() {
  std::vector<std::string> out;
  for (auto* fake : all()) {
    for (const auto& r : fake->requests()) {
      out.push_back(fake->name() + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
  }
  return out;
}

void FakeArt::reset() {
  for (auto* fake : all()) fake->reset();
}

}  // namespace kvl::fakes
