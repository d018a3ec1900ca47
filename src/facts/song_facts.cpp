/*
 * Fetches song trivia from one of three providers and cleans it into a short fact list. song_facts
 * builds an HTTP client limited to the providers' bases and dispatches by provider name to
 * songfacts, songtell or genius_facts. Each of these returns the gathered texts with the page
 * address they came from, and finish_facts then deduplicates, filters and caps them. Pages are
 * read through fetch_page, which turns non-2xx answers into errors, and through helpers that cut
 * pages into tag blocks and plain text. Links taken from fetched pages are dropped when
 * is_local_link flags them, before any request is made to them.
 */
#include "facts/song_facts.h"

#include <unordered_set>

#include "lib/endpoints.h"
#include "lib/html_text.h"
#include "lib/text.h"
#include "lib/unicode_text.h"
#include "lib/unicode_trim.h"

namespace kvl::facts {
namespace {

// endpoint_base chooses each address, with the public site passed as the fallback; song_facts
// builds its client from these same bases.
std::string songfacts_base() {
  return endpoint_base("songfacts", "https://www.songfacts.com");
}
std::string songtell_base() {
  return endpoint_base("songtell", "https://www.songtell.com");
}

// Drops every leading "the-", so "the-the-band" becomes "band"; a bare "the" without the hyphen is
// kept.
std::string_view strip_leading_the(std::string_view slug) {
  while (slug.starts_with("the-")) slug.remove_prefix(4);
  return slug;
}

// The artist segment of a "/facts/<artist>/<song>" link.
std::string_view artist_segment(std::string_view link) {
  // Only called on links that contain "/facts/", because songfacts keeps no others; the segment
  // runs from after that marker to the next slash, so "/facts/the-band/song" gives "the-band".
  size_t at = link.find("/facts/");
  std::string_view rest = link.substr(at + 7);
  return rest.substr(0, rest.find('/'));
}

// A fact needs at least min_chars Unicode scalars and one ASCII space, which rejects short labels
// and single words.
bool is_fact_text(std::string_view text, size_t min_chars) {
  return scalar_count(text) >= min_chars && text.find(' ') != std::string_view::npos;
}

Result<Gathered> songfacts(http::Client& client, std::string_view artist,
                           std::string_view title) {
  const std::string base = songfacts_base();
  // Songfacts is searched by title alone; the artist only picks among the results below.
  auto search = fetch_page(client, base + "/search/songs/" + percent_encode(trim_unicode_space(title)));
  if (!search.ok()) return search.error();

  std::vector<std::string> links;
  // Only links to fact pages survive, and links pointing at this computer or its network are
  // dropped before any of them is fetched.
  for (auto& href : collect_hrefs(*search)) {
    if (href.find("/facts/") != std::string::npos && !is_local_link(href)) {
      links.push_back(std::move(href));
    }
  }
  if (links.empty()) return CommandError::not_found("song not found");

  const std::string slug = slugify(artist);
  const std::string* chosen = nullptr;
  // With no artist slug, the first result is taken as is.
  if (slug.empty()) {
    chosen = &links.front();
  } else {
    // Both sides lose leading "the-" and match when equal or when either contains the other. With
    // artist slug "the-band" and link segment "band-x", want is "band", which is found inside
    // "band-x", so that link wins; the first match in page order is kept.
    std::string_view want = strip_leading_the(slug);
    for (const auto& link : links) {
      std::string_view seg = strip_leading_the(artist_segment(link));
      if (seg.empty() || want.empty()) continue;
      if (seg == want || seg.find(want) != std::string_view::npos ||
          want.find(seg) != std::string_view::npos) {
        chosen = &link;
        break;
      }
    }
  }
  if (!chosen) return CommandError::not_found("no result for this artist");

  // The chosen link may be relative; join_url resolves it against the Songfacts base, and that
  // address is reported as the source.
  std::string url = join_url(base, *chosen);
  auto page = fetch_page(client, url);
  if (!page.ok()) return page.error();
  // Facts are the list items between this marker and the next closing ul; a page without either
  // counts as having no facts rather than as a fetch error.
  constexpr std::string_view kMarker = "<ul class=\"songfacts-results\"";
  size_t marker = page->find(kMarker);
  if (marker == std::string::npos) return CommandError::not_found("no facts");
  size_t list_start = marker + kMarker.size();
  size_t list_end = page->find("</ul>", list_start);
  if (list_end == std::string::npos) return CommandError::not_found("no facts");

  Gathered out{{}, url};
  for (const auto& item : html_blocks(std::string_view(*page).substr(list_start, list_end - list_start), "li")) {
    std::string text = html_to_text(item);
    // Items with fewer than 20 scalars or no space are left out.
    if (is_fact_text(text, 20)) out.texts.push_back(std::move(text));
  }
  return out;
}

Result<Gathered> songtell(http::Client& client, std::string_view artist, std::string_view title) {
  const std::string base = songtell_base();
  const std::string artist_slug = slugify(artist);
  const std::string title_slug = slugify(title);
  // The direct artist/title page is tried first; a failed fetch or a page with no usable text
  // falls through to the artist page instead of returning.
  std::string first = base + "/" + artist_slug + "/" + title_slug;
  if (auto page = fetch_page(client, first); page.ok()) {
    auto texts = songtell_texts(*page);
    if (!texts.empty()) return Gathered{std::move(texts), first};
  }
  auto artist_page = fetch_page(client, base + "/" + artist_slug);
  if (!artist_page.ok()) return CommandError::not_found("song not found");
  const std::string suffix = "/" + title_slug;
  // Only the first link whose path, with trailing slashes removed, ends in "/<title slug>" is
  // tried; any failure on it ends the search with "song not found" rather than moving on to later
  // links.
  for (const auto& href : collect_hrefs(*artist_page)) {
    std::string_view trimmed = href;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (!trimmed.ends_with(suffix)) continue;
    if (is_local_link(href)) return CommandError::not_found("song not found");
    std::string url = join_url(base, href);
    auto page = fetch_page(client, url);
    if (!page.ok()) return CommandError::not_found("song not found");
    auto texts = songtell_texts(*page);
    if (texts.empty()) return CommandError::not_found("song not found");
    return Gathered{std::move(texts), url};
  }
  return CommandError::not_found("song not found");
}

}  // namespace

void to_json(ordered_json& j, const FactsResult& r) {
  // Keys are written in this order: source, sourceUrl, facts.
  j = ordered_json{{"source", r.source}, {"sourceUrl", r.sourceUrl}, {"facts", r.facts}};
}

// A 404 becomes not_found, every other status outside 200–299 becomes "HTTP <status>", and a 2xx
// body is decoded by utf8_lossy. Each request carries the desktop browser User-Agent.
Result<std::string> fetch_page(http::Client& client, const std::string& url) {
  auto response =
      client.send(http::Request::get(url, {{"User-Agent", std::string(kDesktopUserAgent)}}));
  if (!response.ok()) return response.error();
  if (response->status == 404) return CommandError::not_found("not found");
  if (response->status < 200 || response->status >= 300) {
    return CommandError::other("HTTP " + std::to_string(response->status));
  }
  return utf8_lossy(response->body);
}

// Paragraphs of at least 40 scalars that contain a space are preferred; only when none qualify
// does this fall back to the page's meta description, returning at most one text.
std::vector<std::string> songtell_texts(std::string_view page) {
  std::vector<std::string> paras;
  for (const auto& block : html_blocks(page, "p")) {
    std::string text = html_to_text(block);
    if (is_fact_text(text, 40)) paras.push_back(std::move(text));
  }
  if (!paras.empty()) return paras;

  // Attribute names are searched in a lowercased copy; the offsets found there are then used to
  // cut the value from the original page, so its case is kept.
  std::string lower = html::ascii_lower(page);
  size_t name = lower.find("name=\"description\"");
  if (name == std::string::npos) return {};
  // The window starts at the nearest "<meta" before the name attribute, so a content attribute
  // written before name is still found.
  size_t meta = lower.rfind("<meta", name);
  size_t start = meta == std::string::npos ? name : meta;
  // The window ends 400 bytes after the name attribute, so a content value reaching past that
  // point is not found.
  size_t end = std::min(page.size(), name + 400);
  // Keep the window on a character boundary.
  while (end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) ++end;
  std::string_view window = std::string_view(lower).substr(start, end - start);
  size_t content = window.find("content=");
  // content= must be followed by a quote inside the window; an unquoted value gives no text.
  if (content == std::string_view::npos || content + 8 >= window.size()) return {};
  char quote = window[content + 8];
  if (quote != '"' && quote != '\'') return {};
  size_t value_start = content + 9;
  size_t value_end = window.find(quote, value_start);
  if (value_end == std::string_view::npos) return {};
  std::string text = html_to_text(page.substr(start + value_start, value_end - value_start));
  // A description shorter than 20 scalars is discarded.
  if (scalar_count(text) < 20) return {};
  return {std::move(text)};
}

// Texts are kept in their given order. A text whose full lowercase form was already seen is
// dropped, as is any text under 12 scalars, and collection stops at 40 kept texts. If nothing is
// left, the result is a not_found error.
Result<std::vector<std::string>> finish_facts(std::vector<std::string> texts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (auto& text : texts) {
    if (!seen.insert(lower_full(text)).second) continue;
    if (scalar_count(text) < 12) continue;
    kept.push_back(std::move(text));
    if (kept.size() == 40) break;
  }
  if (kept.empty()) return CommandError::not_found("no facts found");
  return kept;
}

Result<FactsResult> song_facts(std::string_view artist, std::string_view title,
                               std::string_view provider) {
  // The client may reach the three providers' bases even when they are local addresses, as
  // facts_client_options allows.
  auto client = http::Client::create(
      facts_client_options({songfacts_base(), songtell_base(), genius_base()}));
  if (!client.ok()) return client.error();
  // Placeholder only: every accepted provider overwrites it, and any other name returns before it
  // is read.
  Result<Gathered> gathered = CommandError::other("");
  if (provider == "songfacts") {
    gathered = songfacts(*client, artist, title);
  } else if (provider == "songtell") {
    gathered = songtell(*client, artist, title);
  } else if (provider == "genius") {
    gathered = genius_facts(*client, artist, title);
  } else {
    return CommandError::other("unknown facts provider: " + std::string(provider));
  }
  if (!gathered.ok()) return gathered.error();
  auto facts = finish_facts(std::move(gathered->texts));
  if (!facts.ok()) return facts.error();
  // The provider name given by the caller becomes the source field.
  return FactsResult{std::string(provider), std::move(gathered->url), std::move(*facts)};
}

}  // namespace kvl::facts
