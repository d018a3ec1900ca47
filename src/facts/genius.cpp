/*
 * Gathers song trivia from Genius with two JSON requests. The first is a search for "title
 * artist", whose first hit of type "song" supplies an id and a page URL. The second fetches that
 * song's record, whose plain description is split into paragraphs. genius_api_get makes each
 * request with a body size cap. It treats 403, 429, or a 2xx answer without a JSON content type as
 * a block page, and any other non-2xx status as an HTTP error. The base address comes from the
 * "genius" endpoint setting.
 */
#include "facts/song_facts.h"
#include "lib/endpoints.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::facts {

std::string genius_base() {
  return endpoint_base("genius", "https://genius.com");
}

namespace {

// A Content-Type with a control byte or a non-ASCII byte is not trusted. Otherwise any value
// containing "json" counts, e.g. "application/json; charset=utf-8".
bool counts_as_json(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  for (unsigned char c : *content_type) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return content_type->find("json") != std::string::npos;
}

Result<json> genius_api_get(http::Client& client, const std::string& url) {
  auto request = http::Request::get(
      url, {{"User-Agent", std::string(kDesktopUserAgent)}, {"Accept", "application/json"}});
  request.max_body_bytes = http::kMaxJsonAnswerBytes;
  auto response = client.send(request);
  if (!response.ok()) return response.error();
  long status = response->status;
  bool ok_status = status >= 200 && status <= 299;
  // A 2xx answer that is HTML rather than JSON is read as a bot-check page, the same as 403 or
  // 429.
  if (status == 403 || status == 429 || (ok_status && !counts_as_json(response->header("Content-Type")))) {
    return CommandError::other("blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP " +
                               std::to_string(status) + ")");
  }
  if (!ok_status) return CommandError::other("HTTP " + std::to_string(status));
  // The body passes through utf8_lossy first, so stray invalid bytes do not alone make parsing
  // fail.
  auto body = parse_json(utf8_lossy(response->body));
  if (!body) return CommandError::other("network: error decoding response body");
  return std::move(*body);
}

// Answers null for a null or non-object input, so lookups can chain without checks:
// member(member(&x, "response"), "sections") is null when "response" is missing.
const json* member(const json* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> description_paragraphs(std::string_view text) {
  std::vector<std::string> paras;
  size_t start = 0;
  // Using "<=" lets a text ending in "\n\n" run once more on its empty tail, which trimming then
  // drops. Example: "a\n\nb\nc" gives "a" and "b c".
  while (start <= text.size()) {
    size_t at = text.find("\n\n", start);
    std::string piece(text.substr(start, at == std::string_view::npos ? at : at - start));
    for (char& c : piece) {
      if (c == '\n') c = ' ';
    }
    std::string_view trimmed = trim_unicode_space(piece);
    if (!trimmed.empty()) paras.emplace_back(trimmed);
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  return paras;
}

Result<Gathered> genius_facts(http::Client& client, std::string_view artist,
                              std::string_view title) {
  std::string query = std::string(trim_unicode_space(title)) + " " +
                      std::string(trim_unicode_space(artist));
  // The query is trimmed again, so an empty title or artist leaves no stray space around the
  // other.
  query = std::string(trim_unicode_space(query));
  const std::string base = genius_base();
  auto search = genius_api_get(client, base + "/api/search/multi?q=" + percent_encode(query));
  if (!search.ok()) return search.error();

  const json* hit = nullptr;
  if (const json* sections = member(member(&*search, "response"), "sections");
      sections && sections->is_array()) {
    for (const auto& section : *sections) {
      const json* hits = member(&section, "hits");
      if (!hits || !hits->is_array()) continue;
      for (const auto& h : *hits) {
        const json* type = member(&h, "type");
        if (type && type->is_string() && type->get_ref<const std::string&>() == "song") {
          hit = &h;
          break;
        }
      }
      if (hit) break;
    }
  }
  if (!hit) return CommandError::not_found("song not found");

  const json* result = member(hit, "result");
  const json* id = member(result, "id");
  // The id must be an integer that fits int64, because it is printed through get<int64_t> for the
  // second request.
  if (!id || !id->is_number_integer() ||
      (id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX)) {
    return CommandError::not_found("song not found");
  }
  const json* url = member(result, "url");
  std::string source_url = url && url->is_string() ? url->get<std::string>() : "";

  auto song = genius_api_get(client, base + "/api/songs/" + std::to_string(id->get<int64_t>()) +
                                         "?text_format=plain");
  if (!song.ok()) return song.error();
  const json* plain =
      member(member(member(member(&*song, "response"), "song"), "description"), "plain");
  std::string description = plain && plain->is_string() ? plain->get<std::string>() : "";
  std::string_view trimmed = trim_unicode_space(description);
  // A description of just "?" counts as no description.
  if (trimmed.empty() || trimmed == "?") return CommandError::not_found("no description");
  // source_url stays empty when the hit had no string "url".
  return Gathered{description_paragraphs(trimmed), std::move(source_url)};
}

}  // namespace kvl::facts
