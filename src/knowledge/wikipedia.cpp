/*
 * Looks a query up through Wikipedia's search API and turns the chosen page into an Article.
 * wikipedia_lookup sends one GET to the language's api.php for up to six results with their
 * plain-text intro and URL. A 429 answer is retried after a wait given by retry_after_seconds
 * through the caller's sleeper. The pages under query.pages are then ordered by index and handed
 * to the chooser for the requested kind. sleep_for_real is the sleeper that really blocks.
 */
#include <thread>

#include "knowledge/knowledge.h"
#include "lib/endpoints.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::knowledge {
namespace {

constexpr std::string_view kUserAgent = "KVL-Kinvale/0.6.12 (desktop app; song facts panel)";

// The endpoint name carries the language, e.g. "wikipedia-en", passed with the public host for
// that language.
std::string wikipedia_base(std::string_view lang) {
  std::string name = "wikipedia-" + std::string(lang);
  return endpoint_base(name, "https://" + std::string(lang) + ".wikipedia.org");
}

}  // namespace

void sleep_for_real(std::chrono::seconds wait) {
  std::this_thread::sleep_for(wait);
}

// Only a plain count of seconds is honoured, clamped to 1..4. "+07" gives 4, "0" gives 1, "3"
// gives 3. A missing header, control bytes, a date form or an overflowing number all give 2.
int retry_after_seconds(const std::string* header) {
  if (!header) return 2;
  for (unsigned char c : *header) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return 2;
  }
  std::string_view v = trim(*header);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 2;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 2;
    // Checked before multiplying, so n*10 + 9 can never wrap.
    if (n > (UINT64_MAX - 9) / 10) return 2;  // beyond 64 bits
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n == 0) return 1;
  return n >= 4 ? 4 : static_cast<int>(n);
}

Result<Article> wikipedia_lookup(std::string_view lang, std::string_view query,
                                 std::string_view must, Kind kind, const Sleeper& sleep) {
  http::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  auto client = http::Client::create(options);
  if (!client.ok()) return client.error();

  auto request = http::Request::get(
      wikipedia_base(lang) +
      "/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url&exintro=1"
      "&explaintext=1&redirects=1&generator=search&gsrsearch=" +
      percent_encode(query) + "&gsrlimit=6");
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  Result<http::Response> response = CommandError::other("");
  for (int retries = 0;; ++retries) {
    response = client->send(request);
    // A transport failure returns at once; only 429 answers are retried.
    if (!response.ok()) return response.error();
    // At most two waits and three sends: a third 429 falls through and is reported below as
    // "wikipedia http 429".
    if (response->status == 429 && retries <= 1) {
      auto header = response->header("Retry-After");
      sleep(std::chrono::seconds(retry_after_seconds(header ? &*header : nullptr)));
      continue;
    }
    break;
  }
  if (response->status < 200 || response->status > 299) {
    return CommandError::not_found("wikipedia http " + std::to_string(response->status));
  }
  auto body = parse_json(utf8_lossy(response->body));
  if (!body) return CommandError::other("network: error decoding response body");

  const json* pages_obj = nullptr;
  if (body->is_object()) {
    auto q = body->find("query");
    if (q != body->end() && q->is_object()) {
      auto p = q->find("pages");
      if (p != q->end() && p->is_object()) pages_obj = &*p;
    }
  }
  if (!pages_obj) return CommandError::not_found("no match");

  std::vector<const json*> pages;
  for (const auto& [id, page] : pages_obj->items()) pages.push_back(&page);
  order_pages_by_index(pages);

  const json* chosen = nullptr;
  switch (kind) {
    case Kind::Any:
      // Any takes the lowest-index page without scoring it.
      chosen = pages.empty() ? nullptr : pages.front();
      break;
    case Kind::Artist:
      chosen = best_scored_page(pages);
      break;
    case Kind::Song:
    case Kind::Album:
      chosen = best_song_album_page(kind, must, pages);
      break;
  }
  if (!chosen) return CommandError::not_found("no match");
  // A missing title, URL or extract becomes an empty string rather than a failure.
  return Article{page_text(*chosen, "title"), page_text(*chosen, "fullurl"),
                 extract_paragraphs(page_text(*chosen, "extract"))};
}

}  // namespace kvl::knowledge
