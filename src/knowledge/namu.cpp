/*
 * Fetches a namu wiki page for a query and reduces it to one overview paragraph. namu_overview
 * sends a GET with browser-like headers, then html_text drops script, style and blockquote
 * elements and all tags to get collapsed plain text. overview_paragraphs cuts the overview section
 * out of that text, and meta_og_title supplies the title, with the query as fallback.
 */
#include "knowledge/namu.h"

#include "knowledge/knowledge.h"
#include "lib/endpoints.h"
#include "lib/html_text.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/unicode_text.h"
#include "lib/unicode_trim.h"

namespace kvl::knowledge {
namespace {

// Replaces non-overlapping matches left to right in one pass; `from` must be non-empty, which
// every caller here keeps, or the loop would find the same position forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size()) {
    out.append(text, pos, at - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  return html::decode_references(text, html::Names::Basic);
}

std::string html_text(std::string_view page) {
  // Elements are dropped before tags are removed so their text never reaches the paragraph; a
  // space per tag keeps words of neighbouring elements apart.
  std::string text = html::drop_elements(page, "script", html::Match::Exact);
  text = html::drop_elements(text, "style", html::Match::Exact);
  text = html::drop_elements(text, "blockquote", html::Match::Exact);
  text = html::remove_tags(text, /*space_per_tag=*/true);
  return html::collapse_space(decode_html_entities(text));
}

std::optional<std::string> meta_og_title(std::string_view page) {
  // Uses the first "og:title" only, taking the nearest '<' before it and '>' after it as the
  // bounds of its tag.
  size_t prop = page.find("\"og:title\"");
  if (prop == std::string_view::npos) return std::nullopt;
  size_t open = page.rfind('<', prop);
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = page.find('>', prop);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = page.substr(open, close - open);
  size_t content = tag.find("content=");
  if (content == std::string_view::npos) return std::nullopt;
  size_t quote_at = content + 8;
  if (quote_at >= tag.size()) return std::nullopt;
  // The quote may be any character, also one of several bytes.
  Utf8Char q = decode_utf8_at(tag, quote_at);
  // A byte that does not decode counts as a one-byte quote, so a value is still read.
  size_t qlen = q.length ? q.length : 1;
  std::string_view quote = tag.substr(quote_at, qlen);
  size_t value_start = quote_at + qlen;
  // The value ends at the next copy of the same quote; e.g. content="Title" gives Title, and
  // content='a"b' gives a"b.
  size_t value_end = tag.find(quote, value_start);
  if (value_end == std::string_view::npos) return std::nullopt;
  std::string value = decode_html_entities(tag.substr(value_start, value_end - value_start));
  return std::string(trim_unicode_space(value));
}

std::optional<std::string> overview_paragraphs(std::string_view plain) {
  constexpr std::string_view kHeading = "개요 [편집]";
  constexpr std::string_view kEdit = "[편집]";
  // The section starts after the heading constant and ends at the next edit marker, the one of the
  // following heading, or at the end of the text.
  size_t at = plain.find(kHeading);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = plain.substr(at + kHeading.size());
  std::string_view section = trim_unicode_space(rest.substr(0, rest.find(kEdit)));

  size_t end = section.size();
  // Keeps text up to the last ". " whose previous character is not an ASCII digit, so numbered
  // items do not count; e.g. "A. B 2. C" ends after "A.", and a section without ". " is kept
  // whole.
  for (size_t p = section.find(". "); p != std::string_view::npos; p = section.find(". ", p + 2)) {
    if (p == 0 || !is_ascii_digit(section[p - 1])) end = p + 1;
  }
  std::string para(trim_unicode_space(section.substr(0, end)));

  // When " - " appears and the text before it holds no "다.", everything up to the first Hangul
  // syllable after the dash is dropped; with no such syllable the paragraph stays as it is.
  if (size_t dash = para.find(" - "); dash != std::string::npos) {
    if (std::string_view(para).substr(0, dash).find("다.") == std::string_view::npos) {
      for (size_t i = dash + 3; i < para.size();) {
        Utf8Char ch = decode_utf8_at(para, i);
        if (ch.length && ch.code_point >= 0xAC00 && ch.code_point <= 0xD7A3) {
          para.erase(0, i);
          break;
        }
        i += ch.length ? ch.length : 1;
      }
    }
  }
  para = std::string(trim_unicode_space(para));
  // Fewer than 20 scalar values counts as no overview at all.
  if (scalar_count(para) < 20) return std::nullopt;
  // One space per removed tag leaves gaps before punctuation and inside parentheses; these
  // replacements close them.
  replace_all(para, " .", ".");
  replace_all(para, " ,", ",");
  replace_all(para, " )", ")");
  replace_all(para, "( ", "(");
  return para;
}

Result<Article> namu_overview(std::string_view query) {
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  auto request = http::Request::get(
      endpoint_base("namu", "https://namu.wiki") + "/w/" + percent_encode(query),
      {{"User-Agent",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0 Safari/537.36"},
       {"Accept",
        "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
       {"Accept-Language", "ko-KR,ko;q=0.9,en;q=0.8"},
       {"sec-ch-ua", R"("Chromium";v="120", "Not:A-Brand";v="24")"},
       {"sec-ch-ua-mobile", "?0"},
       {"sec-ch-ua-platform", R"("macOS")"},
       {"sec-fetch-dest", "document"},
       {"sec-fetch-mode", "navigate"},
       {"sec-fetch-site", "none"},
       {"sec-fetch-user", "?1"},
       {"upgrade-insecure-requests", "1"}});
  auto response = client->send(request);
  if (!response.ok()) return response.error();
  // Any status outside 2xx, a missing page included, is answered as not found rather than as a
  // transport error.
  if (response->status < 200 || response->status > 299) {
    return CommandError::not_found("namu http error");
  }
  // The body is converted lossily to UTF-8 before the code-point decoding done by the helpers
  // above.
  std::string page = utf8_lossy(response->body);
  std::string title = meta_og_title(page).value_or(std::string(query));
  auto overview = overview_paragraphs(html_text(page));
  if (!overview) return CommandError::not_found("no overview section");
  // The URL is the effective_url the response reports, not the one built from the query.
  return Article{std::move(title), response->effective_url, {std::move(*overview)}};
}

}  // namespace kvl::knowledge
