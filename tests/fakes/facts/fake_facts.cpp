#include "fakes/facts/fake_facts.h"

#include "lib/endpoints.h"

namespace kvl::fakes {
namespace {

const char* const kEndpoints[][2] = {
    {"wikipedia-ko", "/wiki-ko"}, {"wikipedia-en", "/wiki-en"}, {"namu", "/namu"},
    {"songfacts", "/songfacts"},  {"songtell", "/songtell"},    {"genius", "/genius"},
    {"itunes", "/itunes"}};

}  // namespace

FakeFacts::FakeFacts() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::string target = req.target;
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(target);
    if (it == scripts_.end() || it->second.empty()) {
      res.status = 404;
      res.set_content("<html>no such page</html>", "text/html");
      return;
    }
    size_t n = calls_[target]++;
    const ScriptedReply& reply = it->second[std::min(n, it->second.size() - 1)];
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.status >= 300 && reply.status < 400 && reply.body.empty()) return;
    res.set_content(reply.body, reply.content_type);
  };
  server_.get(".*", handler);
}

bool FakeFacts::start(int port) {
  return server_.start(port);
}

void FakeFacts::point_endpoints() const {
  for (const auto& [name, prefix] : kEndpoints) set_endpoint_override(name, url() + prefix);
}

std::vector<std::string> FakeFacts::endpoint_args() const {
  std::vector<std::string> out;
  for (const auto& [name, prefix] : kEndpoints) out.push_back(std::string(name) + "=" + url() + prefix);
  return out;
}

void FakeFacts::script(const std::string& target, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[target] = std::move(replies);
  calls_.erase(target);
}

void FakeFacts::load_demo_song() {
  // "Harbor Lights" by "The Quiet Hours": one page per source, small but real in shape.
  const std::string json = "application/json; charset=utf-8";
  script("/wiki-en/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url&exintro=1"
         "&explaintext=1&redirects=1&generator=search&gsrsearch=The%20Quiet%20Hours&gsrlimit=6",
         {{200, json,
           R"({"query":{"pages":{"11":{"title":"The Quiet Hours","index":1,"fullurl":")" + url() +
               R"(/wiki-en/wiki/The_Quiet_Hours","extract":"The Quiet Hours is an indie band from Busan.\nThey formed in 2011 and released three albums."}}}})",
           {}}});
  script("/songfacts/search/songs/Harbor%20Lights",
         {{200, "text/html",
           R"(<ul><li><a href="/facts/the-quiet-hours/harbor-lights">Harbor Lights</a></li></ul>)",
           {}}});
  script("/songfacts/facts/the-quiet-hours/harbor-lights",
         {{200, "text/html",
           R"(<ul class="songfacts-results"><li>The band wrote this song on a ferry at night.</li>)"
           R"(<li>It was recorded in one take &amp; never overdubbed.</li></ul>)",
           {}}});
  script("/itunes/search?term=The%20Quiet%20Hours%20Harbor%20Lights&entity=song&limit=10",
         {{200, "text/javascript; charset=utf-8",
           R"J({"results":[{"artistName":"The Quiet Hours","trackName":"Harbor Lights",)J"
           R"J("collectionName":"Night Ferry (Remastered 2020)","releaseDate":"2014-05-31T07:00:00Z"}]})J",
           {}}});
}

}  // namespace kvl::fakes
