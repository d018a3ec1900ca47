// The small HTML toolkit of the fact pages: links, slugs, blocks, text, and the finishing step.
#include <gtest/gtest.h>

#include "facts/song_facts.h"

namespace kvl::facts {
namespace {

using Texts = std::vector<std::string>;

// The cases show that only ASCII letters and digits are kept, lowercased, and that any run of
// other characters becomes one dash with none left at either end. For example, "Won't" gives
// "won-t", "Café 2000" gives "caf-2000" because é and the space form one run, and "노래" gives an
// empty slug.
TEST(Slugify, LowerAsciiWordsJoinedByOneDash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"The Quiet Hours", "the-quiet-hours"}, {"Won't Go Home", "won-t-go-home"},
      {"A/B Side", "a-b-side"},               {"  --Hello--  ", "hello"},
      {"노래", ""},                            {"Café 2000", "caf-2000"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(slugify(in), want) << in;
}

// A link beginning with "http" is kept as it is, even bare "http". Every other link is appended to
// the base with exactly one slash between them, so "//x" becomes "B//x" rather than being read as
// an absolute address.
TEST(JoinUrl, KeepsAbsoluteLinksAndDropsOneSlash) {
  EXPECT_EQ(join_url("B", "//x"), "B//x");
  EXPECT_EQ(join_url("B", "/facts/a"), "B/facts/a");
  EXPECT_EQ(join_url("B", "facts/a"), "B/facts/a");
  EXPECT_EQ(join_url("B", ""), "B/");
  EXPECT_EQ(join_url("B", "https://x.example/y"), "https://x.example/y");
  EXPECT_EQ(join_url("B", "http"), "http");
}

// Only lowercase href with a quoted value is collected, so /c and /d are skipped while duplicates
// stay. A value holding invalid UTF-8 is dropped. An open quote at the end of the text yields the
// rest of the text ("/tail", or "" for a bare `href="`), while `href=` with nothing after it
// yields nothing.
TEST(CollectHrefs, QuotedValuesInPageOrder) {
  EXPECT_EQ(collect_hrefs(R"(<a href="/a">x</a><a href='/b'><a href=/c><a HREF="/d"><a href="/a">)"),
            (Texts{"/a", "/b", "/a"}));
  EXPECT_EQ(collect_hrefs("<a href=\"/bad\xff\">x</a><a href=\"/tail"), (Texts{"/tail"}));
  EXPECT_EQ(collect_hrefs("href=\""), (Texts{""}));
  EXPECT_TRUE(collect_hrefs("href=").empty());
}

// The tag name matches as a case-insensitive prefix, so <P class=x> and <pre> both open a "p"
// block and <link> opens an "li" block. A block runs to the next closing tag, and a block left
// open at the end is dropped.
TEST(HtmlBlocks, PrefixMatchesAndDropsUnclosedBlocks) {
  EXPECT_EQ(html_blocks("<P class=x>One</p><pre>Two</p><p>open", "p"), (Texts{"One", "Two"}));
  EXPECT_EQ(html_blocks("<link rel=x><li>a</li>", "li"), (Texts{"<li>a"}));
}

// Tags are stripped before entities are decoded, so &lt;b&gt; comes out as literal "<b>". Script
// and style bodies vanish whatever their case, &copy; stays undecoded, &nbsp; becomes a space,
// spaces are collapsed, and an unclosed tag cuts off the rest of the text.
TEST(HtmlToText, DecodesAfterTagsAndKnowsCurlyQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>Salt &amp; Pepper&nbsp;&#8217;s</p>", "Salt & Pepper ’s"},
      {"&copy; &lsquo;x&rsquo; &ldquo;y&rdquo;", "&copy; ‘x’ “y”"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"a<SCRIPT>x</script>b<style>s</STYLE>c", "abc"},
      {"a<b>b", "ab"},
      {"stray > here", "stray here"},
      {"open <tag never closed", "open"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(html_to_text(in), want) << in;
}

// Duplicates are compared without regard to case, Greek letters included, and the first spelling
// is kept. An 11-character text such as "short text!" is dropped, 45 distinct facts are cut to 40,
// and a list left empty becomes the "no facts found" error.
TEST(FinishFacts, DeduplicatesIgnoringCaseAndBounds) {
  auto r = finish_facts({"Hello World Again", "hello world again", "short text!", "ΣΊΣΥΦΟΣ wrote it",
                         "σίσυφος wrote it"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Texts{"Hello World Again", "ΣΊΣΥΦΟΣ wrote it"}));
  Texts many;
  for (int i = 0; i < 45; ++i) many.push_back("a distinct fact number " + std::to_string(i));
  EXPECT_EQ(finish_facts(many)->size(), 40u);
  auto none = finish_facts({"eleven char"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(command_error_text(none.error()), "Not found: no facts found");
}

TEST(LocalLinks, AbsoluteLinksIntoThisComputerOrNetworkAreRefused) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/facts/a/b", false},
      {"https://www.songfacts.example/facts/a", false},
      {"http://localhost:31415/api/x", true},
      {"http://LOCALHOST./x", true},
      {"http://127.0.0.1/x", true},
      {"http://10.1.2.3/x", true},
      {"http://172.20.0.1/x", true},
      {"http://172.32.0.1/x", false},
      {"http://192.168.1.1:8080/x", true},
      {"http://169.254.169.254/latest", true},
      {"http://[::1]:3001/x", true},
      {"http://[fe80::1]/x", true},
      {"http://[::ffff:127.0.0.1]/x", true},
      {"http://2130706433/x", true},
      {"http://0x7f000001/x", true},
      {"http://user@127.0.0.1/x", true},
      {"http://8.8.8.8/x", false},
      // Spellings libcurl reads as an address of its own.
      {"http:/127.0.0.1:8080/x", true},
      {"http:127.0.0.1/x", true},  // unreadable, so not followed
      {"https:/10.0.0.1/x", true},
      {"HTTP://127.0.0.1/x", true},
      {"http://LocalHost/x", true},
      {"http://127.1/x", true},
      {"http://0177.0.0.1/x", true},
      {"http://0x7f.0.0.1/x", true},
      {"http://017700000001/x", true},
      {"http://0/x", true},
      {"http://[::]/x", true},
      {"http://[0:0:0:0:0:0:0:1]/x", true},
      {"http://[::ffff:7f00:1]/x", true},
      {"http://[::ffff:10.0.0.1]/x", true},
      {"http://[fd00::1]/x", true},
      {"http://[fe80::1%25eth0]/x", true},
      {"http://user:pw@[::1]:80/x", true},
      {"//127.0.0.1/x", true},
      {"http:/www.songfacts.example/facts/a", false},
      {"http://[2606:4700::1]/x", false},
  };
  for (const auto& [href, want] : cases) EXPECT_EQ(is_local_link(href), want) << href;
}

// Blank lines split the text into paragraphs, and the lines inside a paragraph are joined by one
// space. A run of blank lines makes no empty paragraph, and each paragraph is trimmed, so " ? "
// becomes "?".
TEST(DescriptionParagraphs, SplitAtBlankLines) {
  EXPECT_EQ(description_paragraphs("First part.\n\nSecond\npart.\n\n\n\n ? "),
            (Texts{"First part.", "Second part.", "?"}));
}

}  // namespace
}  // namespace kvl::facts
