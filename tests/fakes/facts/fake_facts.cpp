/*
 * Serves the fact-site fakes from one RecordingServer, each site under its own path prefix.
 * kEndpoints is the single table of endpoint id and prefix: point_endpoints turns it into
 * overrides inside this process, and endpoint_args turns it into NAME=URL strings for another
 * process. load_demo_song scripts exact request targets, and any target left unscripted falls
 * through to the 404 page set in the constructor.
 */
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
  // The fallback for every target without a script, so an unexpected request gets a 404 HTML page.
  server_.serve_scripts(Reply::text(404, "<html>no such page</html>", "text/html"));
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

// Each target carries its query already percent-encoded and must match the client's request byte
// for byte. The Wikipedia answer's fullurl is built from url() at the time of the call, so call
// this after start().
void FakeFacts::load_demo_song() {
  // "Harbor Lights" by "The Quiet Hours": one page per source, small but real in shape.
  script("/wiki-en/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url&exintro=1"
         "&explaintext=1&redirects=1&generator=search&gsrsearch=The%20Quiet%20Hours&gsrlimit=6",
         {Reply::text(
             200,
             R"({"query":{"pages":{"11":{"title":"The Quiet Hours","index":1,"fullurl":")" + url() +
                 R"(/wiki-en/wiki/The_Quiet_Hours","extract":"The Quiet Hours is an indie band from Busan.\nThey formed in 2011 and released three albums."}}}})",
             "application/json; charset=utf-8")});
  script("/songfacts/search/songs/Harbor%20Lights",
         {Reply::text(
             200,
             R"(<ul><li><a href="/facts/the-quiet-hours/harbor-lights">Harbor Lights</a></li></ul>)",
             "text/html")});
  script("/songfacts/facts/the-quiet-hours/harbor-lights",
         {Reply::text(
             200,
             R"(<ul class="songfacts-results"><li>The band wrote this song on a ferry at night.</li>)"
             R"(<li>It was recorded in one take &amp; never overdubbed.</li></ul>)",
             "text/html")});
  script("/itunes/search?term=The%20Quiet%20Hours%20Harbor%20Lights&entity=song&limit=10",
         {Reply::text(
             200,
             R"J({"results":[{"artistName":"The Quiet Hours","trackName":"Harbor Lights",)J"
             R"J("collectionName":"Night Ferry (Remastered 2020)","releaseDate":"2014-05-31T07:00:00Z"}]})J",
             "text/javascript; charset=utf-8")});
}

}  // namespace kvl::fakes
