// Choosing the Wikipedia page that answers a request, and cutting its paragraphs.
#include "knowledge/page_choice.h"

#include <gtest/gtest.h>

namespace kvl::knowledge {
namespace {

// A null index leaves the member out, giving a page with no index at all.
json page(std::string title, std::string extract, json index = 1) {
  json p = {{"title", std::move(title)}, {"extract", std::move(extract)}};
  if (!index.is_null()) p["index"] = std::move(index);
  return p;
}

// The pointers refer into pages, so that vector must not grow or be destroyed while the list is in
// use.
std::vector<const json*> ptrs(const std::vector<json>& pages) {
  std::vector<const json*> out;
  for (const auto& p : pages) out.push_back(&p);
  return out;
}

// Only a JSON integer that fits int64_t is read. A whole float, an exponent literal, a string,
// 2^63 stored unsigned and a missing index all give 999, which sorts such pages last.
TEST(PageIndex, ReadsOnlyIntegersThatFit) {
  struct Case {
    json index;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {3, 3}, {-2, -2}, {2.0, 999}, {json::parse("1e2"), 999}, {"1", 999},
      {json(uint64_t{1} << 63), 999}, {nullptr, 999}};
  for (const auto& c : cases) {
    json p = {{"title", "t"}};
    if (!c.index.is_null()) p["index"] = c.index;
    EXPECT_EQ(page_index(p), c.want) << c.index.dump();
  }
}

// b and c share index 1 and keep their input order; the page without an index sorts as 999, behind
// a.
TEST(PageOrder, AscendingByIndexAndStable) {
  std::vector<json> pages = {page("a", "", 2), page("none", "", nullptr), page("b", "", 1),
                             page("c", "", 1)};
  auto list = ptrs(pages);
  order_pages_by_index(list);
  std::vector<std::string> titles;
  for (auto* p : list) titles.push_back(page_text(*p, "title"));
  EXPECT_EQ(titles, (std::vector<std::string>{"b", "c", "a", "none"}));
}

// With index 1 the plain score is -1, and the cases move it by fixed steps. "보이 그룹" or "boy band"
// adds 600, "studio album" takes 600 away, and an "(album)" or "(disambiguation)" title takes 500
// away. A capitalised "Band" is not counted, and a word starting past character 120 is not read.
TEST(ArtistScore, CountsEachWordOnceInTheHeadAndTitle) {
  struct Case {
    std::string title;
    std::string extract;
    int32_t want;  // index 1
  };
  const std::vector<Case> cases = {
      {"X", "보이 그룹이다", 599},
      {"X", "a boy band", 599},
      {"X", "a Band", -1},
      {"X", "a studio album", -601},
      {"Glass Harbor (album)", "", -501},
      {"Northwind (disambiguation)", "", -501},
      {"Northwind (band)", "", -1},
      // Only the first 120 characters are read.
      {"X", std::string(120, 'x') + " band", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_page(page(c.title, c.extract)), c.want) << c.title << " / " << c.extract;
  }
}

// A tie goes to the later page in the list, and a higher score wins over a better index. An empty
// list gives nullptr.
TEST(ArtistChoice, EqualValuesGoToTheLaterPage) {
  std::vector<json> tie = {page("first", "a duo", 1), page("second", "a duo", 1)};
  EXPECT_EQ(page_text(*best_scored_page(ptrs(tie)), "title"), "second");
  std::vector<json> higher = {page("two", "a duo rapper", 1), page("one", "a duo", 2)};
  EXPECT_EQ(page_text(*best_scored_page(ptrs(higher)), "title"), "two");
  EXPECT_EQ(best_scored_page({}), nullptr);
}

// The same song page scores 3 with "a song by ..." and 2 with "a song from the album ...".
// best_song_album_page needs both a score above zero and a matching title.
TEST(SongAlbumChoice, NeedsAMatchingTitleAndAPositiveScore) {
  std::vector<json> pages = {
      page("Paper Lanterns (Harbor song)", "Paper Lanterns is a song by Harbor.", 1)};
  const json* best = best_song_album_page(Kind::Song, "Paper Lanterns", ptrs(pages));
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(score_song_album_page(Kind::Song, pages[0]), 3);
  pages[0]["extract"] = "Paper Lanterns is a song from the album Tide.";
  EXPECT_EQ(score_song_album_page(Kind::Song, pages[0]), 2);

  // A person page without any kind word loses 4 and never qualifies.
  std::vector<json> person = {page("Paper Lanterns", "Paper Lanterns is a singer.", 1)};
  EXPECT_EQ(score_song_album_page(Kind::Song, person[0]), -4);
  EXPECT_EQ(best_song_album_page(Kind::Song, "Paper Lanterns", ptrs(person)), nullptr);

  std::vector<json> album = {page("Tide (album)", "Tide is the second album.", 1),
                             page("Tide (song)", "Tide is a song.", 2)};
  EXPECT_EQ(page_text(*best_song_album_page(Kind::Album, "Tide", ptrs(album)), "title"),
            "Tide (album)");
}

// fold_for_match lowercases, turns punctuation into word breaks and drops the final "g" of "ing",
// so "Runnin'" matches "Running". Matching is by whole words. A blank must matches any title, and
// a must made only of punctuation matches none.
TEST(TitleMatch, FoldsAndComparesWholeWords) {
  struct Case {
    std::string must;
    std::string title;
    bool want;
  };
  const std::vector<Case> cases = {
      {"Runnin' Late", "Running Late (song)", true},
      {"Sun", "Sunny", false},
      {"Blue Hour", "Blue Hour... Remastered", true},
      {"Blue Hour", "Blue Hours", false},
      {"", "Anything", true},
      {"   ", "Anything", true},
      {"!!!", "Anything", false},
      {"Café Noir", "CAFÉ NOIR (album)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_matches(c.must, page(c.title, "")), c.want) << c.must << " ~ " << c.title;
  }
  EXPECT_EQ(fold_for_match("Singing-in the RAIN!"), "singin in the rain");
  EXPECT_EQ(fold_for_match("ing"), "in");
}

// Lines are trimmed. A one-character line is dropped even when it is a three-byte Hangul letter,
// and only the first eight kept lines are returned.
TEST(ExtractParagraphs, KeepsLinesOfTwoCharactersUpToEight) {
  EXPECT_EQ(extract_paragraphs("Intro\n\nA\n가\n  Second line  "),
            (std::vector<std::string>{"Intro", "Second line"}));
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
  auto paras = extract_paragraphs(twelve);
  ASSERT_EQ(paras.size(), 8u);
  EXPECT_EQ(paras.back(), "line 8");
  EXPECT_TRUE(extract_paragraphs("").empty());
}

}  // namespace
}  // namespace kvl::knowledge
