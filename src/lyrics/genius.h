// Genius: a song search, the first hit whose title and artist match, and the lyrics cut out of
// that song's page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/result.h"
#include "lyrics/lrclib.h"

namespace kvl::lyrics {

inline constexpr std::string_view genius_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36";

// "https://genius.com" unless replaced.
std::string genius_base();

Result<FoundLyrics> genius_lyrics(http::Client& client, std::string_view artist,
                                  std::string_view title);

// The text of every lyrics container of a song page, each followed by "\n".
std::string genius_page_text(std::string_view html);

// Just past the "</div>" that closes the "<div" at `start`, looking no further than `limit`;
// `limit` when it does not close there.
size_t div_element_end(std::string_view text, size_t start, size_t limit);

// The text without anything inside (possibly nested) round or square brackets.
std::string strip_brackets(std::string_view text);

// The few entities lyrics pages carry; "&amp;" is decoded first and only once.
std::string decode_entities(std::string_view text);

}  // namespace kvl::lyrics
