// Trivia about one song from Songfacts, Songtell or Genius, and the small HTML toolkit the two
// page sources are read with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::facts {

struct FactsResult {
  std::string source;
  std::string sourceUrl;
  std::vector<std::string> facts;
};
void to_json(ordered_json& j, const FactsResult& r);

// The texts and the address they came from, before finishing.
struct Gathered {
  std::vector<std::string> texts;
  std::string url;
};

Result<FactsResult> song_facts(std::string_view artist, std::string_view title,
                               std::string_view provider);

Result<std::string> fetch_page(http::Client& client, const std::string& url);
std::vector<std::string> collect_hrefs(std::string_view html);
std::string slugify(std::string_view text);
std::string join_url(std::string_view base, std::string_view href);
std::vector<std::string> html_blocks(std::string_view html, std::string_view tag);
std::string strip_elements(std::string_view html, std::string_view name);
std::string html_to_text(std::string_view html);
std::vector<std::string> songtell_texts(std::string_view page);
Result<std::vector<std::string>> finish_facts(std::vector<std::string> texts);

// A host name or numeric address of this computer or its network (loopback, private,
// link-local or multicast addresses, "localhost", numeric spellings libcurl would dial).
bool is_local_address(std::string_view host);

// An absolute link, as libcurl reads it, that points at this computer or its network: a page
// must not aim our next request there.
bool is_local_link(std::string_view href);

// The facts client: it connects to no local address but the services' own `bases` (tests put
// them on 127.0.0.1), also when a redirect leads there.
http::ClientOptions facts_client_options(const std::vector<std::string>& bases);

std::string genius_base();

// Genius: the song's description as paragraphs.
Result<Gathered> genius_facts(http::Client& client, std::string_view artist,
                              std::string_view title);
std::vector<std::string> description_paragraphs(std::string_view text);

inline constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36";

}  // namespace kvl::facts
