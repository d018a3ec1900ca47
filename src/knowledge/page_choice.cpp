/*
 * Chooses which page of a parsed search answer to use and splits the chosen page's extract into
 * paragraphs. Pages arrive as pointers and are first put in index order by order_pages_by_index.
 * One of two choosers then walks them. best_scored_page weighs artist words against work words and
 * title suffixes. best_song_album_page first drops pages whose title fails title_matches, then
 * weighs song or album words. Both rank pages by value_of(score, index): a higher score wins, a
 * lower index breaks ties, and on an exactly equal value the later page wins.
 */
#include "knowledge/page_choice.h"

#include <algorithm>
#include <limits>

#include "lib/text.h"
#include "lib/unicode_text.h"
#include "lib/unicode_trim.h"

namespace kvl::knowledge {
namespace {

// score_page searches the raw, un-lowered opening text, so entries here match case-sensitively and
// as substrings: "Band" misses "band", and "걸 그룹" also counts "그룹".
constexpr std::string_view kArtistWords[] = {
    "밴드", "그룹", "가수", "듀오", "혼성", "보이 그룹", "걸 그룹", "래퍼", "싱어송라이터",
    "음악가", "band", "musician", "singer", "rapper", "duo", "girl group", "boy band",
    "recording artist"};
constexpr std::string_view kWorkWords[] = {
    "음반", "앨범", "정규", "스튜디오 앨범", "싱글", "노래", "곡", "album", "studio album",
    "single", "song", "EP", "extended play", "soundtrack"};
constexpr std::string_view kTitleSuffixes[] = {
    "(음반)", "(앨범)", "(노래)", "(곡)", "(싱글)", "(EP)", "(album)", "(song)", "(single)",
    "(soundtrack)", "(동음이의)", "(disambiguation)"};

// Looked for in the lower-cased title, so only these lower-case spellings can match.
constexpr std::string_view kSongMarkers[] = {"(song)", "(노래)", "(곡)", "(single)", "(싱글)"};
constexpr std::string_view kAlbumMarkers[] = {"(album)", "(음반)", "(앨범)"};
constexpr std::string_view kSongWords[] = {"song",  "노래",  "곡",     "single", "싱글", "hymn",
                                           "spiritual", "ballad", "blues", "standard", "찬송"};
constexpr std::string_view kAlbumWords[] = {"album", "음반", "앨범", "lp", "record"};
// Words of the other kind: each costs one point at most, however many are present.
constexpr std::string_view kSongOtherWords[] = {"album", "음반", "앨범"};
constexpr std::string_view kAlbumOtherWords[] = {"song", "노래", "single", "싱글"};
// Only counted when no word of the wanted kind was found in the head.
constexpr std::string_view kPersonWords[] = {"band", "musician", "singer", "밴드", "가수", "음악가"};

// Counts distinct table entries present, not occurrences: "band" three times counts 1, while "girl
// group" in the text counts 1 and "걸 그룹" counts both itself and "그룹".
template <size_t N>
int count_found(std::string_view text, const std::string_view (&words)[N]) {
  int n = 0;
  for (auto w : words) n += text.find(w) != std::string_view::npos ? 1 : 0;
  return n;
}

template <size_t N>
bool any_found(std::string_view text, const std::string_view (&words)[N]) {
  return count_found(text, words) > 0;
}

// score × 100 − index with 32-bit wrap-around, the index narrowed to its low 32 bits.
int32_t value_of(int32_t score, int64_t index) {
  // Worked numbers: score 2, index 3 gives 197; score -1, index 0 gives -100; a page missing its
  // index (999) with score 0 gives -999.
  auto v = static_cast<uint32_t>(score) * 100u - static_cast<uint32_t>(index);
  return static_cast<int32_t>(v);
}

}  // namespace

std::string page_text(const json& page, std::string_view key) {
  if (!page.is_object()) return {};
  auto it = page.find(key);
  if (it == page.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

int64_t page_index(const json& page) {
  if (!page.is_object()) return 999;
  auto it = page.find("index");
  if (it == page.end()) return 999;
  // Signed integers, negatives included, are returned as they are; unsigned ones pass the range
  // check below; floats and strings fall through to 999.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(v);
    }
  }
  return 999;
}

void order_pages_by_index(std::vector<const json*>& pages) {
  // page_index is recomputed at each comparison; only the pointer order changes.
  std::stable_sort(pages.begin(), pages.end(), [](const json* a, const json* b) {
    return page_index(*a) < page_index(*b);
  });
}

int32_t score_page(const json& page) {
  std::string extract = page_text(page, "extract");
  // Only the first 120 scalar values are weighed, so words later in the extract play no part.
  std::string_view head = first_scalars(extract, 120);
  std::string title = page_text(page, "title");
  // Example: head mentions "band" and "musician", title ends "(song)": 3*2 - 0 - 5*1 = 1.
  int32_t score = 3 * count_found(head, kArtistWords) - 3 * count_found(head, kWorkWords) -
                  5 * count_found(title, kTitleSuffixes);
  return value_of(score, page_index(page));
}

const json* best_scored_page(const std::vector<const json*>& pages) {
  const json* best = nullptr;
  int32_t best_value = 0;
  for (const json* page : pages) {
    int32_t v = score_page(*page);
    // The first page is always taken, even at a negative value; an empty list answers nullptr.
    if (!best || v >= best_value) best = page, best_value = v;
  }
  return best;
}

int32_t score_song_album_page(Kind kind, const json& page) {
  // Both the title and the 160-scalar head are lower-cased before matching, unlike score_page.
  std::string title = lower_full(page_text(page, "title"));
  std::string extract = page_text(page, "extract");
  std::string head = lower_full(first_scalars(extract, 160));
  bool song = kind == Kind::Song;
  int32_t score = 0;
  // A title marker sets the score to 5 rather than adding to it.
  if (song ? any_found(title, kSongMarkers) : any_found(title, kAlbumMarkers)) score = 5;
  bool kind_word = song ? any_found(head, kSongWords) : any_found(head, kAlbumWords);
  if (kind_word) score += 3;
  // Example for a song titled "yesterday (song)" whose head says "song" and "album": 5 + 3 - 1 =
  // 7. An album page whose head says only "singer" gets 0 - 4 = -4 and is dropped later.
  if (song ? any_found(head, kSongOtherWords) : any_found(head, kAlbumOtherWords)) score -= 1;
  if (!kind_word && any_found(head, kPersonWords)) score -= 4;
  return score;
}

// Example: "Rockin' & Rolling!" first becomes "rockin rolling " (each run of non-letters collapses
// to one space), then splits into words joined by single spaces with "ing" cut to "in": "rockin
// rollin".
std::string fold_for_match(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Char ch = decode_utf8_at(text, i);
    // An undecodable byte counts as one byte and acts as a separator.
    size_t len = ch.length ? ch.length : 1;
    if (ch.length && is_letter_or_number(ch.code_point)) {
      folded += lower_full(text.substr(i, len));
    } else if (folded.empty() || folded.back() != ' ') {
      folded += ' ';
    }
    i += len;
  }
  std::string out;
  size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && unicode_space_at(folded, i)) i += unicode_space_at(folded, i);
    size_t start = i;
    while (i < folded.size() && !unicode_space_at(folded, i)) ++i;
    // Nothing but spaces remained, so the word list is complete.
    if (i == start) break;
    std::string_view word(folded.data() + start, i - start);
    if (!out.empty()) out += ' ';
    // Any word of three or more bytes ending in "ing" changes: "sing" becomes "sin", "ing" becomes
    // "in".
    if (word.size() >= 3 && word.ends_with("ing")) {
      out.append(word.substr(0, word.size() - 3));
      out += "in";
    } else {
      out.append(word);
    }
  }
  return out;
}

// The added spaces make this a whole-word match: "the band" is found in "meet the band now", "he
// ban" is not.
bool contains_words(std::string_view a, std::string_view b) {
  std::string hay = " " + std::string(a) + " ";
  std::string needle = " " + std::string(b) + " ";
  return hay.find(needle) != std::string::npos;
}

bool title_matches(std::string_view must, const json& page) {
  // An empty or all-space `must` accepts every page.
  if (trim_unicode_space(must).empty()) return true;
  std::string title = page_text(page, "title");
  std::string_view base = title;
  // Only the part before the first " (" is compared, so "Help! (song)" is compared as "Help!".
  if (size_t p = base.find(" ("); p != std::string_view::npos) base = base.substr(0, p);
  std::string a = fold_for_match(base);
  std::string b = fold_for_match(must);
  // A `must` that folds to nothing, such as only punctuation, matches no page.
  if (b.empty()) return false;
  if (a == b) return true;
  // Containment counts only when the contained side is longer than 5 bytes: "love" inside "all you
  // need is love" is not enough.
  if (b.size() > 5 && contains_words(a, b)) return true;
  if (a.size() > 5) return contains_words(b, a);
  return false;
}

const json* best_song_album_page(Kind kind, std::string_view must,
                                 const std::vector<const json*>& pages) {
  const json* best = nullptr;
  int32_t best_value = 0;
  for (const json* page : pages) {
    if (!title_matches(must, *page)) continue;
    int32_t score = score_song_album_page(kind, *page);
    // Pages scoring below 1 are skipped, so this can return nullptr even when titles matched.
    if (score < 1) continue;
    int32_t v = value_of(score, page_index(*page));
    if (!best || v >= best_value) best = page, best_value = v;
  }
  return best;
}

std::vector<std::string> extract_paragraphs(std::string_view extract) {
  std::vector<std::string> paras;
  size_t start = 0;
  // Stops once eight lines are kept; skipped short lines do not count toward the eight.
  while (paras.size() < 8 && start <= extract.size()) {
    size_t nl = extract.find('\n', start);
    std::string_view piece =
        extract.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    piece = trim_unicode_space(piece);
    // Empty lines and one-character lines are dropped after trimming.
    if (scalar_count(piece) >= 2) paras.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return paras;
}

}  // namespace kvl::knowledge
