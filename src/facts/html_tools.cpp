/*
 * Text and address helpers for scraping song facts. Some pull quoted href values and tag blocks
 * out of HTML, turn titles into ASCII slugs, join links onto a base, and reduce HTML to plain
 * text. is_local_address and is_local_link judge whether a host or a link points at this machine,
 * a private network or another non-public address. facts_client_options uses that judgment as the
 * HTTP client's may_connect check, exempting only the exact host and port pairs of the given base
 * addresses.
 */
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "facts/song_facts.h"
#include "lib/html_text.h"
#include "lib/text.h"

namespace kvl::facts {

std::vector<std::string> collect_hrefs(std::string_view html) {
  std::vector<std::string> hrefs;
  size_t pos = 0;
  // At least "href=" plus one quote byte must remain, which is 6 bytes.
  while (pos + 6 <= html.size()) {
    size_t at = html.find("href=", pos);
    if (at == std::string_view::npos || at + 6 > html.size()) break;
    char quote = html[at + 5];
    // An unquoted href=value is skipped, and the search resumes one byte past this match.
    if (quote != '"' && quote != '\'') {
      pos = at + 1;
      continue;
    }
    size_t start = at + 6;
    size_t end = html.find(quote, start);
    // An unterminated quote takes the rest of the text. Values that are not valid UTF-8 are
    // dropped.
    std::string_view value = html.substr(start, end == std::string_view::npos ? end : end - start);
    if (is_valid_utf8(value)) hrefs.emplace_back(value);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return hrefs;
}

std::string slugify(std::string_view text) {
  text = trim(text);
  std::string slug;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Only ASCII letters and digits are kept, lowercased. Each run of anything else, whole UTF-8
    // characters included, becomes one "-". Example: "Café Song!" gives "caf-song-", and the
    // dashes are then trimmed to "caf-song".
    if (std::isalnum(c) && c < 0x80) {
      slug += static_cast<char>(std::tolower(c));
      ++i;
      continue;
    }
    if (slug.empty() || slug.back() != '-') slug += '-';
    Utf8Char ch = decode_utf8_at(text, i);
    // The loop advances at least one byte, so an undecodable byte cannot stall it.
    i += ch.length ? ch.length : 1;
  }
  size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string join_url(std::string_view base, std::string_view href) {
  if (href.size() >= 4 && href.starts_with("http")) return std::string(href);
  if (href.starts_with("/")) href.remove_prefix(1);
  return std::string(base) + "/" + std::string(href);
}

bool is_local_address(std::string_view host) {
  std::string name = html::ascii_lower(host);
  // Brackets, a zone suffix after "%" and trailing dots are removed before matching, so "[::1%lo]"
  // and "localhost." are judged like "::1" and "localhost".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (size_t zone = name.find('%'); zone != std::string::npos) name.resize(zone);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    uint32_t a = ntohl(v4.s_addr);
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x00000000, 8) ||
           in(0x64400000, 10) || a >= 0xE0000000;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
      char inner[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, b + 12, inner, sizeof inner);
      return IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || is_local_address(inner);
    }
    // These bit tests cover fe80::/10, fec0::/10, fc00::/7, 64:ff9b::/32 and, below, ff00::/8.
    bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    bool site_local = b[0] == 0xfe && (b[1] & 0xc0) == 0xc0;
    bool unique_local = (b[0] & 0xfe) == 0xfc;
    bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b;
    return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || link_local ||
           site_local || unique_local || nat64 || b[0] == 0xff;
  }
  // Other numeric spellings of an address ("2130706433", "0x7f.1", "127.1") still reach the
  // resolver as addresses: refuse them too.
  bool decimal = !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
  return decimal || name.starts_with("0x");
}

bool is_local_link(std::string_view href) {
  // join_url takes anything starting with "http" as a whole address; libcurl then reads
  // "http:/host", "HTTP://host" and numeric hosts its own way, so its own parser judges.
  if (!href.starts_with("http") && !href.starts_with("HTTP") && !href.starts_with("//")) {
    return false;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // If no URL handle can be made, the link counts as local and is not followed.
  if (!url) return true;
  // A scheme-relative "//host/x" gets "http:" in front, so libcurl parses a host out of it.
  std::string text(href.starts_with("//") ? "http:" + std::string(href) : std::string(href));
  // What libcurl cannot read as an address is not followed either.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return true;
  }
  char* host = nullptr;
  // A URL without a readable host also counts as local.
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return true;
  bool local = is_local_address(host);
  curl_free(host);
  return local;
}

http::ClientOptions facts_client_options(const std::vector<std::string>& bases) {
  // The services' own addresses where a test put them on this computer.
  std::set<std::pair<std::string, int>> own;
  for (const auto& base : bases) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    char* port = nullptr;
    if (url && curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string name = host;
      // The brackets around an IPv6 host are dropped, so the stored name is the bare address.
      if (name.starts_with('[')) name = name.substr(1, name.size() - 2);
      own.emplace(name, std::atoi(port));
    }
    curl_free(host);
    curl_free(port);
  }
  http::ClientOptions options;
  options.may_connect = [own](const std::string& address, int port) {
    return !is_local_address(address) || own.contains({address, port});
  };
  return options;
}

std::vector<std::string> html_blocks(std::string_view html, std::string_view tag) {
  // Offsets found in the lowercased copy are used to slice the original, which relies on
  // ascii_lower keeping every byte in place.
  std::string lower = html::ascii_lower(html);
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::vector<std::string> blocks;
  size_t pos = 0;
  while (true) {
    size_t at = lower.find(open, pos);
    if (at == std::string::npos) break;
    size_t gt = lower.find('>', at + open.size());
    if (gt == std::string::npos) break;
    size_t content = gt + 1;
    // A block ends at the first closing tag after it, and scanning stops at the first opening tag
    // that has no ">" or no closing tag.
    size_t end = lower.find(close, content);
    if (end == std::string::npos) break;
    blocks.emplace_back(html.substr(content, end - content));
    pos = end + close.size();
  }
  return blocks;
}

std::string strip_elements(std::string_view html, std::string_view name) {
  return html::drop_elements(html, name, html::Match::IgnoreAsciiCase);
}

std::string html_to_text(std::string_view html) {
  // Script and style elements are dropped first, so their contents never become text. Then the
  // tags are removed, references are decoded and white space is collapsed.
  std::string text = strip_elements(strip_elements(html, "script"), "style");
  text = html::remove_tags(text, /*space_per_tag=*/false);
  return html::collapse_space(html::decode_references(text, html::Names::WithCurlyQuotes));
}

}  // namespace kvl::facts
