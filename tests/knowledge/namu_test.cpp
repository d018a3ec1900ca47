// namu wiki: title, plain text, overview cut, and the request a browser would send.
#include "knowledge/namu.h"

#include <gtest/gtest.h>

#include "fakes/facts/fake_facts.h"
#include "knowledge/knowledge.h"
#include "lib/endpoints.h"

namespace kvl::knowledge {
namespace {

using fakes::Reply;

// Cases pin meta_og_title: the value is entity-decoded, and single and curly quotes delimit it
// like double quotes. An empty quoted value gives "". An unquoted empty value, a tag without
// content, or no og:title tag gives nullopt. A content attribute on another meta tag is passed
// over.
TEST(NamuTitle, ReadsTheContentOfTheOgTitleTag) {
  struct Case {
    std::string page;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"(<meta property="og:title" content="A &amp; B">)", "A & B"},
      {R"(<meta property="og:title" content='X'>)", "X"},
      {R"(<meta property="og:title" content="">)", ""},
      {R"(<meta property="og:title" content=“곡“>)", "곡"},
      {R"(<meta property="og:title" content=>)", std::nullopt},
      {R"(<meta property="og:title">)", std::nullopt},
      {R"(<title>no og</title>)", std::nullopt},
      {R"(<meta name="x" content="elsewhere"><meta property="og:title" content="Mine">)", "Mine"},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_og_title(c.page), c.want) << c.page;
}

// Ordinary tags become word breaks and blanks collapse, so a bare ">" in the text disappears.
// Entities are decoded one level only, so "&amp;lt;" gives "&lt;". Unknown names, "&rsquo;" and
// the surrogate "&#xD800;" stay as written, while "&#+65;" and "&#X41;" are read.
TEST(NamuText, DropsScriptsTagsAndDecodesOneLevel) {
  struct Case {
    std::string page;
    std::string want;
  };
  // Script and style blocks vanish without leaving a break, which gives "keepthis". "<scripts>"
  // opens such a block too, upper-case "<SCRIPT>" is an ordinary tag, and an unclosed script drops
  // the rest. Counting "&" as byte 0, the ";" of "&#0000000065;" is byte 12 and is read; one more
  // zero puts it at byte 13.
  const std::vector<Case> cases = {
      {"<p>a</p><p>b</p>", "a b"},
      {"x > y &gt; z", "x y > z"},
      {"&amp;lt; &#44032; &#xAC00; &#X41; &#+65; &bogus; &#xD800;", "&lt; 가 가 A A &bogus; &#xD800;"},
      {"keep<script>drop()</script>this<style>p{}</style>", "keepthis"},
      {"a<scripts>gone</script>b", "ab"},
      {"a<SCRIPT>kept</SCRIPT>b", "a kept b"},
      {"before<script>never closed 개요 [편집] text", "before"},
      {"&nbsp;&mdash;&hellip;", "\u2014\u2026"},
      {"&rsquo;", "&rsquo;"},
      // The ";" must lie within 12 bytes of the "&".
      {"&#00000000065;", "&#00000000065;"},
      {"&#0000000065;", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_text(c.page), c.want) << c.page;
}

// The text after "개요 [편집]" is kept up to the next heading, with that heading's number left out
// too. A leading caption ending in " - " is dropped, and blanks inside parentheses and before a
// period are closed up. With no heading after the text, nineteen characters give nullopt while
// twenty give the text.
TEST(NamuOverview, CutsWholeSentencesAndCaptions) {
  struct Case {
    std::string plain;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"목차 개요 [편집] 그는 가수이다. 2008년에 데뷔했다. 2. 활동 [편집] 내용",
       "그는 가수이다. 2008년에 데뷔했다."},
      {"개요 [편집] 대한민국의 가수 - 그는 가수이다. 데뷔는 2008년이다. 2. 활동 [편집]",
       "그는 가수이다. 데뷔는 2008년이다."},
      {"개요 [편집] 그는 가수이다. 데뷔는 2008년이다.", std::nullopt},
      {"개요 [편집] 일이삼사오육칠팔구십일이삼사오육칠팔구", std::nullopt},
      {"개요 [편집] 일이삼사오육칠팔구십일이삼사오육칠팔구십", "일이삼사오육칠팔구십일이삼사오육칠팔구십"},
      {"개요 [편집] 가수 ( 歌手 ) 이다 . 그리고 더 많은 설명이 이어진다 . 2. 다음 [편집]",
       "가수 (歌手) 이다. 그리고 더 많은 설명이 이어진다."},
      {"개요 [편집] 그는 가수다. 소속 - 없음 이라는 문장이 길게 이어진다. 다음 [편집]",
       "그는 가수다. 소속 - 없음 이라는 문장이 길게 이어진다."},
      {"no heading here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(overview_paragraphs(c.plain), c.want) << c.plain;
}

TEST(NamuArticle, FollowsRedirectsAndSendsBrowserHeadersInOrder) {
  fakes::FakeFacts fake;
  ASSERT_TRUE(fake.start());
  fake.point_endpoints();
  fake.script("/namu/w/Blue%20Harbor",
              {{.status = 302,
                .content_type = "text/html",
                .headers = {{"Location", fake.url() + "/namu/w/BH"}}}});
  fake.script("/namu/w/BH",
              {Reply::text(200,
                           R"(<meta property="og:title" content="블루 하버"><div>개요 [편집]</div>)"
                           R"(<p>블루 하버는 부산에서 결성된 밴드이다. 2011년에 데뷔했다. 2. 활동 [편집]</p>)",
                           "text/html")});
  auto r = fetch_knowledge("Blue Harbor", "namu", "any", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->title, "블루 하버");
  EXPECT_EQ(r->sourceUrl, fake.url() + "/namu/w/BH");
  EXPECT_EQ(r->paras, (std::vector<std::string>{"블루 하버는 부산에서 결성된 밴드이다. 2011년에 데뷔했다."}));

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Host, Accept-Encoding and Connection are left out, so only the order of the other headers of
  // the first request is pinned.
  std::vector<std::string> names;
  for (const auto& [k, v] : sent[0].headers) {
    if (k != "Host" && k != "Accept-Encoding" && k != "Connection") names.push_back(k);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "User-Agent", "Accept", "Accept-Language", "sec-ch-ua", "sec-ch-ua-mobile",
                       "sec-ch-ua-platform", "sec-fetch-dest", "sec-fetch-mode", "sec-fetch-site",
                       "sec-fetch-user", "upgrade-insecure-requests"}));
  EXPECT_EQ(sent[0].header("sec-ch-ua"), R"("Chromium";v="120", "Not:A-Brand";v="24")");

  fake.script("/namu/w/Gone", {Reply::text(429, "busy", "text/html")});
  auto gone = fetch_knowledge("Gone", "namu", std::nullopt, std::nullopt);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(command_error_text(gone.error()), "Not found: namu http error");
  clear_endpoint_overrides();
}

}  // namespace
}  // namespace kvl::knowledge
