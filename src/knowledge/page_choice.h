// Which page of a Wikipedia search answers a knowledge request, and its paragraphs. Pure
// functions over the parsed pages of one answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kvl::knowledge {

enum class Kind { Artist, Song, Album, Any };

// A page's "index", or 999 when it is missing, not an integer, or beyond 64 bits.
int64_t page_index(const json& page);

// Ascending by index; pages of equal index keep their order.
void order_pages_by_index(std::vector<const json*>& pages);

// Artist value of a page: word score × 100 − index, in 32-bit arithmetic.
int32_t score_page(const json& page);
const json* best_scored_page(const std::vector<const json*>& pages);

int32_t score_song_album_page(Kind kind, const json& page);
bool title_matches(std::string_view must, const json& page);
// The best page for a song or album whose title matches `must` and that scores above 0.
const json* best_song_album_page(Kind kind, std::string_view must,
                                 const std::vector<const json*>& pages);

std::string fold_for_match(std::string_view text);
bool contains_words(std::string_view a, std::string_view b);

// Lines of the extract, trimmed, of at least two characters; at most eight.
std::vector<std::string> extract_paragraphs(std::string_view extract);

// A text member of a page, or "" when it is missing or not a text.
std::string page_text(const json& page, std::string_view key);

}  // namespace kvl::knowledge
