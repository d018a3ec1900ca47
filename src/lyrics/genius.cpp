/*
 * Finds lyrics on Genius: a search request returns JSON sections, and matching_hit picks the first
 * song hit whose title and artist match and whose page shares the base address's origin. A second
 * request fetches that page. genius_page_text then scans the HTML without a parser: it finds each
 * element holding the lyrics container attribute by walking back to its "<div", matches nested div
 * tags to find its end, and passes the inside to container_text. Finder and LastDiv remember their
 * searches so these forward scans read the page about once; LastDiv needs the positions asked
 * never to decrease.
 */
#include "lyrics/genius.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "lib/endpoints.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "lyrics/name_match.h"

namespace kvl::lyrics {
namespace {

constexpr std::string_view kContainer = "data-lyrics-container";
constexpr std::string_view kExcluded = "data-exclude-from-selection=\"true\"";
constexpr std::string_view kDivOpen = "<div";
constexpr std::string_view kDivClose = "</div>";

// The first occurrence of a marker at or after a position. Remembers its last search, so
// asking at growing positions reads the text once in all.
class Finder {
 public:
  Finder(std::string_view text, std::string_view marker) : text_(text), marker_(marker) {}

  size_t next(size_t from) {
    // A remembered hit stays right while `from` lies between the last search start and that hit,
    // since no marker occurs in that gap. E.g. after a search from 0 found 50, asking from 30
    // returns 50 without reading; a smaller `from` or a passed hit searches again.
    bool known = searched_ && from >= searched_from_ &&
                 (found_ == std::string_view::npos || found_ >= from);
    if (!known) {
      found_ = text_.find(marker_, from);
      searched_from_ = from;
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view marker_;
  size_t searched_from_ = 0;
  size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

// div_element_end over finders that callers keep across calls.
size_t element_end(Finder& opens, Finder& closes, size_t start, size_t limit) {
  // Counts nested "<div" against "</div>" from `start`, which must be a "<div". E.g.
  // <div><div></div></div> goes to depth 1, then 2, back to 1, and returns the position just past
  // the second close. A close before any open, or no close at all, gives `limit`.
  int64_t depth = 0;
  size_t p = start;
  while (true) {
    size_t o = opens.next(p);
    size_t c = closes.next(p);
    if (c == std::string_view::npos) return limit;
    if (o != std::string_view::npos && o < c) {
      ++depth;
      p = o + kDivOpen.size();
      continue;
    }
    if (depth == 0) return limit;
    p = c + kDivClose.size();
    if (depth == 1) return p;
    --depth;
  }
}

// The last "<div" before each position asked, for positions that only grow.
class LastDiv {
 public:
  explicit LastDiv(std::string_view text) : text_(text), next_(text.find(kDivOpen)) {}

  size_t before(size_t pos) {
    // The cursor only moves forward, so a smaller `pos` than before would still get a later
    // "<div"; a "<div" exactly at `pos` does not count.
    while (next_ != std::string_view::npos && next_ < pos) {
      last_ = next_;
      next_ = text_.find(kDivOpen, next_ + 1);
    }
    return last_;
  }

 private:
  std::string_view text_;
  size_t next_;
  size_t last_ = std::string_view::npos;
};

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // Builds the answer in one pass over `text`; replaced text is never searched again.
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The inner part of one container without its excluded elements, as text.
std::string container_text(std::string_view inner) {
  std::string kept;
  kept.reserve(inner.size());
  Finder opens(inner, kDivOpen);
  Finder closes(inner, kDivClose);
  LastDiv last_div(inner);
  size_t x = 0;
  while (true) {
    size_t k = inner.find(kExcluded, x);
    if (k == std::string_view::npos) {
      kept.append(inner.substr(x));
      break;
    }
    size_t d = last_div.before(k);
    // An excluded attribute inside a "<div" that starts in the part not yet kept drops that whole
    // element, nested divs included. Otherwise the text up to one byte past the attribute start is
    // kept and the search goes on from there.
    if (d != std::string_view::npos && d >= x) {
      kept.append(inner.substr(x, d - x));
      x = element_end(opens, closes, d, inner.size());
    } else {
      kept.append(inner.substr(x, k + 1 - x));
      x = k + 1;
    }
  }

  // Line breaks become newlines before tags are stripped, since stripping would remove them.
  std::string lines = replace_all(replace_all(replace_all(kept, "<br/>", "\n"), "<br>", "\n"),
                                  "<br />", "\n");
  std::string text;
  text.reserve(lines.size());
  bool in_tag = false;
  // Everything from '<' to '>' is skipped; a lone '>' outside a tag is dropped as well.
  for (char c : lines) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text += c;
    }
  }
  // Entities are decoded last, so an encoded "&lt;" in the lyrics survives tag stripping as a
  // literal '<'.
  return decode_entities(text);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, lower-cased host and port (the scheme's default when none is written).
std::optional<std::string> origin_of(const std::string& address) {
  // UrlDeleter frees the handle on every return.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    out += text;
    out += '|';
    curl_free(text);
  }
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string string_member(const json* value, std::string_view key) {
  const json* m = value ? member(*value, key) : nullptr;
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// The song page of the first song hit whose title and artist match, outside "lyric" sections.
// A page on another host than Genius' own counts as no hit: a search answer must not send
// the program elsewhere.
std::optional<std::string> matching_hit(const json& sections, std::string_view artist,
                                        std::string_view title, const std::string& base) {
  // An artist of only white space, or a title that normalizes to nothing once bracketed parts are
  // gone, matches nothing rather than everything.
  if (trim_unicode_space(artist).empty()) return std::nullopt;
  std::string wanted_title = strip_brackets(title);
  if (normalize_name(wanted_title).empty()) return std::nullopt;
  auto genius_origin = origin_of(base);
  for (const json& section : sections) {
    if (string_member(&section, "type") == "lyric") continue;
    const json* hits = member(section, "hits");
    if (!hits || !hits->is_array()) continue;
    for (const json& hit : *hits) {
      if (string_member(&hit, "type") != "song") continue;
      const json* result = member(hit, "result");
      std::string found_title = strip_brackets(string_member(result, "title"));
      if (normalize_name(found_title).empty()) continue;
      // A match in either argument order is accepted, for titles here and for artists below.
      if (!names_match(found_title, wanted_title) && !names_match(wanted_title, found_title)) {
        continue;
      }
      std::string found_artist =
          string_member(result ? member(*result, "primary_artist") : nullptr, "name");
      if (!names_match(found_artist, artist) && !names_match(artist, found_artist)) continue;
      const json* url = result ? member(*result, "url") : nullptr;
      if (!url || !url->is_string()) continue;
      // Addresses compare by scheme, host and port only; if the base itself cannot be parsed, no
      // hit is accepted.
      if (!genius_origin || origin_of(url->get<std::string>()) != genius_origin) continue;
      return url->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string genius_base() {
  return endpoint_base("genius", "https://genius.com");
}

Result<FoundLyrics> genius_lyrics(http::Client& client, std::string_view artist,
                                  std::string_view title) {
  std::string base = genius_base();
  // Genius answers a browser's agent; it replaces the program's own for both requests.
  std::vector<http::Header> agent = {{"User-Agent", std::string(genius_user_agent)}};
  auto search = client.send(
      http::Request::get(base + "/api/search/multi?q=" + encode_pair(title, artist), agent));
  if (!search.ok()) return search.error();
  auto body = read_json_body(search->body);
  if (!body.ok()) return body.error();
  // The search body must hold response.sections as an array; anything else is reported as not
  // found.
  const json* response = member(*body, "response");
  const json* sections = response ? member(*response, "sections") : nullptr;
  if (!sections || !sections->is_array()) return CommandError::not_found("lyrics not found");
  auto url = matching_hit(*sections, artist, title, base);
  if (!url) return CommandError::not_found("lyrics not found");

  // The page uses the same agent header. Its bytes are made valid UTF-8 before scanning, and an
  // empty trimmed text counts as not found.
  auto page = client.send(http::Request::get(*url, agent));
  if (!page.ok()) return page.error();
  std::string text(trim_unicode_space(genius_page_text(utf8_lossy(page->body))));
  if (text.empty()) return CommandError::not_found("lyrics not found");
  return FoundLyrics{std::move(text), "", *std::move(url)};
}

size_t div_element_end(std::string_view text, size_t start, size_t limit) {
  // The finders see only the first `limit` bytes, so a close tag beyond `limit` counts as missing
  // and the answer is then `limit`.
  limit = std::min(limit, text.size());
  std::string_view scope = text.substr(0, limit);
  Finder opens(scope, kDivOpen);
  Finder closes(scope, kDivClose);
  return element_end(opens, closes, start, limit);
}

std::string genius_page_text(std::string_view html) {
  std::string out;
  Finder opens(html, kDivOpen);
  Finder closes(html, kDivClose);
  LastDiv last_div(html);
  // The last element's bounds are kept so repeated attributes leading to one "<div" are measured
  // once.
  size_t known_start = std::string_view::npos;
  size_t known_end = 0;
  size_t pos = 0;
  while (true) {
    size_t attribute = html.find(kContainer, pos);
    if (attribute == std::string_view::npos) break;
    size_t start = last_div.before(attribute);
    // No "<div" before this attribute means none before any later one either, so the scan ends.
    if (start == std::string_view::npos) break;
    // Stray attribute texts after one closed element all lead back to the same "<div".
    if (start != known_start) {
      known_start = start;
      known_end = element_end(opens, closes, start, html.size());
    }
    size_t end = known_end;
    if (end <= attribute) {
      // The text stood outside any start tag; the scan must still move on.
      pos = attribute + 1;
      continue;
    }
    size_t tag_end = html.find('>', attribute);
    // A start tag whose '>' is missing or falls past the element's end stops the whole scan.
    if (tag_end == std::string_view::npos || tag_end >= end) break;
    size_t from = tag_end + 1;
    // The inner text ends before the closing "</div>". For an unclosed element, end is the page
    // length, so its last 6 bytes are left out and the loop below backs up to a character start.
    size_t to = end >= kDivClose.size() ? end - kDivClose.size() : 0;
    // An element that never closes is cut short of the page's end; keep whole characters.
    while (to > from && to < html.size() && is_continuation_byte(html[to])) --to;
    if (to > from) out += container_text(html.substr(from, to - from));
    // Each container adds a newline, even one with no inner text.
    out += '\n';
    pos = end;
  }
  return out;
}

std::string strip_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Round and square brackets share one nesting count: "Song (Live [2]) Mix" gives "Song  Mix". A
  // stray closing bracket is removed without effect on the count.
  size_t depth = 0;
  for (char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::string decode_entities(std::string_view text) {
  std::string out = replace_all(text, "&amp;", "&");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&#x27;", "'");
  out = replace_all(out, "&#39;", "'");
  return replace_all(out, "&apos;", "'");
}

}  // namespace kvl::lyrics
