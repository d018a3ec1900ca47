// Cutting lyrics out of a Genius song page, and the small text tools on the way.
#include <gtest/gtest.h>

#include "lib/text.h"
#include "lyrics/genius.h"

namespace kvl::lyrics {
namespace {

// Opening tag recognised as a lyrics container by its data-lyrics-container attribute; most cases
// put their text inside it.
constexpr const char* kOpen = R"(<div class="L" data-lyrics-container="true">)";

// Each container's text ends in a newline, so two containers give "One\nTwo\n" and an empty one
// "\n"; text between containers such as "<p>mid</p>" is dropped. A container with no closing div
// is cut six bytes before the end: "abcdefghij" is ten bytes, leaving "abcd". A lone ">" is
// removed, leaving "a  b" with two spaces.
TEST(GeniusPageText, CutsEveryContainer) {
  const std::string ex = R"(data-exclude-from-selection="true")";
  struct Case {
    std::string name, html, text;
  };
  const std::vector<Case> cases = {
      {"two containers", std::string("<p>x</p>") + kOpen + "One</div><p>mid</p>" + kOpen + "Two</div>",
       "One\nTwo\n"},
      {"line breaks and tags", std::string(kOpen) + "A<br/>B<br>C<br />D</div>", "A\nB\nC\nD\n"},
      {"entities after tags", std::string(kOpen) + "<i>x</i> &amp; y</div>", "x & y\n"},
      {"nested excluded element dropped whole",
       std::string(kOpen) + "keep<div class=\"h\" " + ex + "><div>in</div>gone</div> tail</div>",
       "keep tail\n"},
      {"nested divs belong to the container",
       std::string(kOpen) + "a<div>b<div>c</div></div>d</div>after", "abcd\n"},
      {"exclusion outside a div keeps going",
       std::string(kOpen) + "<span " + ex + ">x</span></div>", "x\n"},
      // The last "<div" before the attribute is dropped even when it closed earlier.
      {"an excluded element that closed before the attribute",
       std::string(kOpen) + "<div>a</div><span " + ex + ">b</span></div>", "b\n"},
      {"no container", "<div>plain page</div>", ""},
      {"attribute before any div", "data-lyrics-container <div>x</div>", ""},
      {"attribute outside a tag after a closed div",
       "<div>a</div> data-lyrics-container data-lyrics-container " + std::string(kOpen) + "real</div>",
       "real\n"},
      {"empty container", std::string(kOpen) + "</div>", "\n"},
      {"unclosed element cut six bytes before the end", std::string(kOpen) + "abcdefghij",
       "abcd\n"},
      {"stray > outside a tag", std::string(kOpen) + "a > b</div>", "a  b\n"},
      {"doubly escaped", std::string(kOpen) + "&amp;lt;b&amp;gt; &amp;amp;</div>", "<b> &amp;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(genius_page_text(c.html), c.text) << c.name;
}

// Each tail puts multi-byte characters where the six-byte cut would land; the text must still be
// valid UTF-8 and keep the leading "ab".
TEST(GeniusPageText, KeepsWholeCharactersWhereAnUnclosedElementIsCut) {
  // "가나" is six bytes; the cut six bytes before the end falls inside "나" otherwise.
  for (std::string tail : {"x\xEA\xB0\x80\xEB\x82\x98", "\xEA\xB0\x80\xEB\x82\x98zz",
                           "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"}) {
    std::string text = genius_page_text(std::string(kOpen) + "ab" + tail);
    EXPECT_TRUE(is_valid_utf8(text)) << tail;
    EXPECT_TRUE(text.starts_with("ab")) << tail;
  }
}

// Each page repeats an attribute, an excluded element or a "<" 2000 times to force many rescans;
// the loop only requires every call to return. The last check shows a real container after 2000
// stray attributes is still found.
TEST(GeniusPageText, EndsOnHostilePages) {
  std::string attributes;
  for (int i = 0; i < 2000; ++i) attributes += "data-lyrics-container ";
  std::string excluded;
  for (int i = 0; i < 2000; ++i) excluded += R"(<b data-exclude-from-selection="true">)";
  const std::vector<std::string> pages = {
      "<div></div>" + attributes,
      std::string(kOpen) + excluded + "</div>",
      std::string(kOpen) + std::string(2000, '<') + "</div>",
      "<div " + attributes + ">",
  };
  for (const auto& page : pages) (void)genius_page_text(page);
  EXPECT_EQ(genius_page_text("<div>a</div>" + attributes + kOpen + "x</div>"), "x\n");
}

// div_element_end returns the index just past the "</div>" that closes the div at start, counting
// nested divs, or limit when none closes in time. "<div>a</div>b" from 0 gives 12; the same
// element with limit 8 gives 8, since its close ends at 12; "</div><div>" from 6 never closes and
// gives 11.
TEST(DivElementEnd, FindsTheMatchingClose) {
  struct Case {
    std::string text;
    size_t start, limit, end;
  };
  const std::vector<Case> cases = {
      {"<div>a</div>b", 0, 13, 12},
      {"<div><div></div></div>x", 0, 23, 22},
      {"x<div><div></div></div>", 1, 23, 23},
      {"<div><div></div>", 0, 16, 16},
      {"<div>a</div>", 0, 8, 8},
      {"<divx>a</div>", 0, 13, 13},
      {"<div><divider></divider></div>", 0, 30, 30},
      {"</div><div>", 6, 11, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(div_element_end(c.text, c.start, c.limit), c.end) << c.text;
  }
}

// Depth counting ignores bracket kind: in "a(b[c)d]e" the "(" and "[" open two levels and ")" and
// "]" close them, leaving "ae". Closers at depth zero are dropped, as in "x)y]z", and an unclosed
// opener drops the rest, so "(open" becomes empty.
TEST(StripBrackets, DropsBracketedParts) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Song (Remastered 2011) [Live]", "Song  "},
      {"a(b[c)d]e", "ae"},
      {"x)y]z", "xyz"},
      {"(open", ""},
      {"\xED\x95\x9C (\xEA\xB8\x80)", "\xED\x95\x9C "},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_brackets(c.in), c.out) << c.in;
}

// Decoding is one pass in a fixed order with "&amp;" first: "&amp;lt;" becomes "&lt;" and then
// "<", while "&amp;amp;" becomes "&amp;" and is not decoded again. Other entities, and "&amp"
// without its semicolon, are left as they are.
TEST(DecodeEntities, DecodesTheFewInOrder) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"&amp;lt;", "<"},
      {"&amp;amp;", "&amp;"},
      {"&lt;&gt;&quot;&#x27;&#39;&apos;", "<>\"'''"},
      {"&nbsp;&#233;&eacute;", "&nbsp;&#233;&eacute;"},
      {"&amp", "&amp"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kvl::lyrics
