#include <arpa/inet.h>

#include "facts/song_facts.h"
#include "lib/html_text.h"
#include "lib/text.h"

namespace kvl::facts {

std::vector<std::string> collect_hrefs(std::string_view html) {
  std::vector<std::string> hrefs;
  size_t pos = 0;
  while (pos + 6 <= html.size()) {
    size_t at = html.find("href=", pos);
    if (at == std::string_view::npos || at + 6 > html.size()) break;
    char quote = html[at + 5];
    if (quote != '"' && quote != '\'') {
      pos = at + 1;
      continue;
    }
    size_t start = at + 6;
    size_t end = html.find(quote, start);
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
    if (std::isalnum(c) && c < 0x80) {
      slug += static_cast<char>(std::tolower(c));
      ++i;
      continue;
    }
    if (slug.empty() || slug.back() != '-') slug += '-';
    Utf8Char ch = decode_utf8_at(text, i);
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

bool is_local_link(std::string_view href) {
  size_t scheme_end = href.find("://");
  if (scheme_end == std::string_view::npos || !href.starts_with("http")) return false;
  std::string_view rest = href.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (rest.starts_with("[")) {
    host = std::string(rest.substr(1, rest.find(']') - 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  host = html::ascii_lower(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    uint32_t a = ntohl(v4.s_addr);
    auto in = [a](uint32_t net, int bits) {
      return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
    };
    return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x00000000, 8) ||
           in(0x64400000, 10);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    bool loopback = IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6);
    bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    bool unique_local = (b[0] & 0xfe) == 0xfc;
    bool mapped = IN6_IS_ADDR_V4MAPPED(&v6);
    return loopback || link_local || unique_local || mapped;
  }
  // Other numeric spellings of an address ("2130706433", "0x7f.1", "127.1") still reach the
  // resolver as addresses: refuse them too.
  bool decimal = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
  return decimal || host.starts_with("0x");
}

std::vector<std::string> html_blocks(std::string_view html, std::string_view tag) {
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
  std::string text = strip_elements(strip_elements(html, "script"), "style");
  text = html::remove_tags(text, /*space_per_tag=*/false);
  return html::collapse_space(html::decode_references(text, html::Names::WithCurlyQuotes));
}

}  // namespace kvl::facts
