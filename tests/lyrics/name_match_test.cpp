/*
 * Checks the name matching applied to lyrics results. normalize_name lower-cases text, keeps
 * letters and digits of any script, and turns every other run of characters into one space,
 * trimmed at both ends. names_match compares the normalised words of a found name against those of
 * a wanted name. The tables pin the edge cases: Unicode case mapping, combining marks, non-ASCII
 * blanks and digits, invalid UTF-8, and how many wanted words must be present.
 */
#include "lyrics/name_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvl::lyrics {
namespace {

// A combining mark counts as a separator, so decomposed text splits where the composed form stays
// one word. Invalid bytes become breaks, and text with no letters or digits normalises to "".
TEST(NormalizeName, LowerCasesKeepsLettersAndDigitsAndSplitsOnEverythingElse) {
  struct Case {
    std::string name;
    std::string text;
    std::string normalised;
  };
  const std::vector<Case> cases = {
      {"punctuation and runs of blanks", "  AB/CD --  Rovers,  The!! ", "ab cd rovers the"},
      {"digits of other kinds stay", "Track \xE2\x85\xA0 \xC2\xBD \xD9\xA3",
       "track \xE2\x85\xB0 \xC2\xBD \xD9\xA3"},
      {"capital dotted I lower-cases to two characters, the dot mark splitting", "\xC4\xB0stanbul",
       "i stanbul"},
      {"final sigma in context", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1\xCF\x82"},
      {"Hangul is left alone", "\xEC\x95\x84\xEC\x9D\xB4\xEC\x9C\xA0 (IU)",
       "\xEC\x95\x84\xEC\x9D\xB4\xEC\x9C\xA0 iu"},
      {"a combining acute after a base letter splits the word", "Cafe\xCC\x81 Noir", "cafe noir"},
      {"the composed form stays one word", "Caf\xC3\xA9 Noir", "caf\xC3\xA9 noir"},
      {"unicode white space splits",
       "a\xE3\x80\x80"
       "b\xC2\xA0"
       "c\tD",
       "a b c d"},
      {"invalid UTF-8 becomes a break, never a throw",
       "AB\xFF"
       "CD\xC3",
       "ab cd"},
      {"only punctuation", " -- !! ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.text), c.normalised) << c.name;
}

// Case, word order and extra found words are forgiven. A wanted name with no significant words
// matches anything, even "". A wanted word is found inside a longer found word, as "Art" in "Smart
// Kids". "York" fails against "New New York" while "New York" passes, and a plain "i" does not
// stand in for the split "i stanbul".
TEST(NamesMatch, ForgivesCaseOrderAndExtraWordsButWantsMostWords) {
  struct Case {
    std::string found;
    std::string wanted;
    bool match;
  };
  const std::vector<Case> cases = {
      {"Rovers, The", "The Rovers", true},
      {"AB/CD", "ab cd", true},
      {"Over The Hill (Remastered 2009)", "Over The Hill", true},
      {"Over Me", "Over The Hill", false},
      {"Love", "Love Story", false},
      {"Love Story", "Love", true},
      {"Smart Kids", "Art", true},
      {"", "", true},
      {"", "A 1", true},
      {"anything", "?!", true},
      {"", "Love", false},
      {"York", "New New York", false},
      {"New York", "New New York", true},
      {"\xEC\x95\x84\xEC\x9D\xB4\xEC\x9C\xA0 Live", "\xEC\x95\x84\xEC\x9D\xB4\xEC\x9C\xA0", true},
      {"\xEC\x95\x84\xEC\x9D\xB4", "\xEC\x95\x84\xEC\x9D\xB4\xEC\x9C\xA0", false},
      // One Hangul letter is three bytes, so it is a word that must be found.
      {"\xEC\x95\x84", "\xEC\x9D\xB4", false},
      {"DER \xC3\x9F"
       "ACH",
       "der \xC3\x9F"
       "ach",
       true},
      {"\xC4\xB0stanbul", "istanbul", false},
      {"\xC4\xB0stanbul", "stanbul", true},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82", false},
      {"\xCE\x9F\xCE\x94\xCE\x8C\xCE\xA3", "\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82", true},
      // Decomposed found text splits at the mark, so the composed wanted word is not in it.
      {"Cafe\xCC\x81", "Caf\xC3\xA9", false},
      {"Cafe\xCC\x81", "Cafe", true},
      {"Bad\xFF"
       "Name",
       "bad name", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_match(c.found, c.wanted), c.match) << c.found << " / " << c.wanted;
  }
}

// The needed count is two thirds rounded up; for example, four words need 3 and five need 4. Each
// wanted name interleaves its w words with one-letter "x" words, and the counts show those are not
// significant. found_with starts from the extra word "zz", so n=4 matches "zz w0 w1 w2" but not
// "zz w0 w1".
TEST(NamesMatch, NeedsTwoThirdsOfTheSignificantWordsRoundedUp) {
  // Words needed by number of significant words, from one to nine.
  const int needed[] = {1, 2, 2, 3, 4, 4, 5, 6, 6};
  for (int n = 1; n <= 9; ++n) {
    std::string wanted;
    for (int i = 0; i < n; ++i) wanted += "w" + std::to_string(i) + " x ";
    auto found_with = [](int hits) {
      std::string found = "zz";
      for (int i = 0; i < hits; ++i) found += " w" + std::to_string(i);
      return found;
    };
    const int k = needed[n - 1];
    EXPECT_TRUE(names_match(found_with(k), wanted)) << n << " words, " << k << " hits";
    EXPECT_FALSE(names_match(found_with(k - 1), wanted)) << n << " words, " << k - 1 << " hits";
  }
}

}  // namespace
}  // namespace kvl::lyrics
