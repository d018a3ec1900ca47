// The keyless translators against the fake: which service each id reaches, reply shapes,
// error texts, Lingva's instances, and the request windows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "translate_env.h"

namespace kvl::lyrics {
namespace {

using fakes::TranslateAsk;
using fakes::TranslateReply;
using fakes::TranslateService;

// Drives the keyless translators (Google, MyMemory and Lingva) through translate_lyrics against
// the fake server. The tests check which service each provider id reaches and how the text is cut
// into chunks. Up to four chunks are in flight at once. Chunk results are put back in order, and
// the earliest failing chunk sets the error. A chunk whose reply has the wrong number of lines is
// sent again line by line, with up to six in flight. Wrongly shaped replies become empty text.
// HTTP errors carry only the status, and Lingva moves through its four instances in order.
class FreeTranslation : public AgainstFakeTranslate {};

TEST_F(FreeTranslation, EachIdReachesItsService) {
  struct Case {
    std::string provider;
    std::string path;
    std::string query;
  };
  const std::string google = "client=gtx&sl=auto&tl=ko&dt=t&q=hello%20you%0Aworld";
  // The id is matched exactly. Only "mymemory" and "lingva" reach their own services. Anything
  // else, including an empty id, other capitalizations and keyed ids, uses Google. Every free
  // request is a GET with the whole text, newline included.
  const std::vector<Case> cases = {
      {"google", "/translate_a/single", google},
      {"", "/translate_a/single", google},
      {"Lingva", "/translate_a/single", google},
      {"MyMemory", "/translate_a/single", google},
      {"openrouter", "/translate_a/single", google},
      {"OpenRouter:some/model", "/translate_a/single", google},
      {"DEEPL", "/translate_a/single", google},
      {"mymemory", "/get", "q=hello%20you%0Aworld&langpair=autodetect%7Cko"},
      {"lingva", "/l1/api/v1/auto/ko/hello%20you%0Aworld", ""},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    EXPECT_EQ(message(translate("hello you\nworld", c.provider)), "ok: ko:hello you\nko:world")
        << c.provider;
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u) << c.provider;
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, c.path) << c.provider;
    EXPECT_EQ(sent[0].query, c.query) << c.provider;
  }
}

TEST_F(FreeTranslation, ChunkLimitFollowsTheId) {
  // 40 lines of 20 bytes: 840 bytes fit one 1500-byte chunk, but not one of 450.
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::string(i ? "\n" : "") + "line " + std::string(14, 'x');
  // MyMemory splits the 840 bytes into two requests while Google and Lingva send one, so
  // MyMemory's limit is below 840 bytes.
  for (auto [provider, requests] : {std::pair{"mymemory", 2u}, {"google", 1u}, {"lingva", 1u}}) {
    fake.clear_requests();
    ASSERT_TRUE(translate(text, provider).ok()) << provider;
    EXPECT_EQ(fake.requests().size(), requests) << provider;
  }
}

TEST_F(FreeTranslation, BlankTextsSendNothing) {
  for (std::string text : {"", "\n\n", "  \n\t"}) {
    auto r = translate(text, "google");
    ASSERT_TRUE(r.ok());
    // Blank texts come back with trailing newlines removed and nothing sent: "\n\n" gives "", and
    // "  \n\t" comes back unchanged.
    std::string expected = text;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(*r, expected);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FreeTranslation, RepliesOfTheWrongShapeAreEmptyTranslations) {
  struct Case {
    TranslateService service;
    std::string provider;
    std::string body;
  };
  // Unlike the keyed services, wrong shapes here are empty translations, not errors. This includes
  // a 200 that carries a responseStatus of 403.
  const std::vector<Case> cases = {
      {TranslateService::MyMemory, "mymemory", R"({"responseData":{"translatedText":""}})"},
      {TranslateService::MyMemory, "mymemory", R"({"responseStatus":403})"},
      {TranslateService::MyMemory, "mymemory", R"({"responseData":{"translatedText":7}})"},
      {TranslateService::Google, "google", "[]"},
      {TranslateService::Google, "google", R"({"sentences":[]})"},
  };
  for (const auto& c : cases) {
    fake.answer(c.service, {200, c.body});
    EXPECT_EQ(message(translate("one line", c.provider)), "ok: ") << c.body;
  }
  // Google's segments: only non-empty arrays led by a string count.
  fake.answer(TranslateService::Google, {200, R"([[["A",1],[],[2,"x"],"s",["B"]],null])"});
  EXPECT_EQ(message(translate("one line", "google")), "ok: AB");
}

TEST_F(FreeTranslation, ErrorTexts) {
  struct Case {
    std::string provider;
    TranslateService service;
    TranslateReply reply;
    std::string expected;  // a prefix for decoder texts
  };
  // HTTP errors here name only the status and reason, never the body. Bodies that do not parse as
  // JSON, including an empty one, start with "network: ".
  const std::vector<Case> cases = {
      {"google",
       TranslateService::Google,
       {429, "\uAC00 slow down"},
       "translate HTTP 429 Too Many Requests"},
      {"mymemory",
       TranslateService::MyMemory,
       {599, "{}"},
       "translate HTTP 599 <unknown status code>"},
      {"google", TranslateService::Google, {200, "<html>"}, "network: [json.exception.parse_error"},
      {"mymemory", TranslateService::MyMemory, {200, ""}, "network: "},
  };
  for (const auto& c : cases) {
    fake.answer(c.service, c.reply);
    std::string got = message(translate("hello", c.provider));
    if (c.expected.starts_with("network: ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  set_endpoint_override("google-translate", closed_port_url());
  EXPECT_TRUE(message(translate("hello", "google")).starts_with("network: "));
}

TEST_F(FreeTranslation, LingvaTriesItsInstancesInOrderAndNamesTheLastFailure) {
  std::string h = host_port();
  struct Case {
    const char* name;
    std::map<std::string, TranslateReply> replies;  // by instance; missing: default answer
    std::string expected;
    size_t requests;
  };
  // A 5xx reply, a reply without a translation field, or one whose translation is not a string
  // each move on to the next instance. An empty string is a valid answer. When every instance
  // fails, the error names the last instance's host, port and path with its reason.
  const std::vector<Case> cases = {
      {"the second answers after a 502", {{"l1", {502, "bad gateway"}}}, "ok: ko:hi", 2},
      {"an empty translation is an answer", {{"l1", {200, R"({"translation":""})"}}}, "ok: ", 1},
      {"all fail, the last with 503",
       {{"l1", {500, "{}"}},
        {"l2", {200, R"({"info":"x"})"}},
        {"l3", {200, R"({"translation":1})"}},
        {"l4", {503, "{}"}}},
       "Lingva failed (" + h + "/l4: HTTP 503 Service Unavailable)",
       4},
      {"the last has no translation field",
       {{"l1", {500, "{}"}}, {"l2", {500, "{}"}}, {"l3", {500, "{}"}}, {"l4", {200, "[]"}}},
       "Lingva failed (" + h + "/l4: no translation field)",
       4},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.script(TranslateService::Lingva,
                [&c](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                  auto it = c.replies.find(ask.instance);
                  if (it == c.replies.end()) return std::nullopt;
                  return it->second;
                });
    EXPECT_EQ(message(translate("hi", "lingva")), c.expected) << c.name;
    EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
  }

  // A page that is not JSON ends the piece at once, without the other instances.
  fake.clear_requests();
  // A reply that cannot be parsed stops the call after the first instance.
  fake.answer(TranslateService::Lingva, {200, "<html>maintenance</html>"});
  EXPECT_TRUE(message(translate("hi", "lingva")).starts_with("network: "));
  EXPECT_EQ(fake.requests().size(), 1u);

  // An instance that cannot be reached is named with the transport's text.
  fake.answer(TranslateService::Lingva, {500, "{}"});
  std::string closed = closed_port_url();
  set_endpoint_override("lingva-4", closed);
  std::string got = message(translate("hi", "lingva"));
  EXPECT_TRUE(got.starts_with("Lingva failed (" + closed.substr(7) + ": ")) << got;
  EXPECT_EQ(got.find("network: "), std::string::npos) << got;
}

// Ten chunks of one line each at the 1500-byte limit.
std::string ten_chunks() {
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += std::string(i ? "\n" : "") + std::to_string(i) + std::string(1200, 'x');
  return text;
}

// Reads the chunk number from the first character of the first text, or -1 when there is no text.
int chunk_number(const TranslateAsk& ask) {
  return ask.texts.empty() || ask.texts[0].empty() ? -1 : ask.texts[0][0] - '0';
}

TEST_F(FreeTranslation, AtMostFourChunksInFlightAndAnswersInChunkOrder) {
  // Earlier chunks answer later, so replies arrive out of order.
  fake.script(TranslateService::Google,
              [](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                int n = chunk_number(ask);
                TranslateReply reply{200, "[[[\"T" + std::to_string(n) + "\"]]]"};
                // Chunk 0 waits 200 ms and chunk 9 waits 20 ms, so later chunks finish first. The
                // joined result still follows chunk order.
                reply.delay_ms = 20 * (10 - n);
                return reply;
              });
  auto r = translate(ten_chunks(), "google");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "T0\nT1\nT2\nT3\nT4\nT5\nT6\nT7\nT8\nT9");
  EXPECT_EQ(fake.peak_in_flight(), 4);
  EXPECT_EQ(fake.requests().size(), 10u);
}

TEST_F(FreeTranslation, TheEarliestFailingChunkWinsEvenWhenALaterOneFailsFirst) {
  fake.script(TranslateService::Google,
              [](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                int n = chunk_number(ask);
                // The third field is a delay: chunk 1 fails after 150 ms, while chunk 4 fails at
                // once. The result is chunk 1's error because it comes earlier in the text.
                if (n == 1) return TranslateReply{500, "{}", 150};
                if (n == 4) return TranslateReply{503, "{}"};
                return std::nullopt;
              });
  EXPECT_EQ(message(translate(ten_chunks(), "google")), "translate HTTP 500 Internal Server Error");
}

TEST_F(FreeTranslation, AFailureAbandonsRunningChunksWithoutWaitingForThem) {
  fake.script(TranslateService::Google,
              [this](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                if (chunk_number(ask) == 0) {
                  // Fail only once the other three are running, however slow the machine.
                  for (int waited = 0; fake.peak_in_flight() < 4 && waited < 30'000; waited += 5) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
                  return TranslateReply{502, "{}"};
                }
                TranslateReply held{200, "[[[\"late\"]]]"};
                // Held replies are not sent until release() is called, so chunks 1 to 3 stay in
                // flight.
                held.hold = true;
                return held;
              });
  EXPECT_EQ(message(translate(ten_chunks(), "google")), "translate HTTP 502 Bad Gateway");
  // The call answered while three chunks were still held by the server, and never started
  // the chunks behind them.
  EXPECT_EQ(fake.in_flight(), 3);
  // Chunk 0's failure stopped the queue, so chunks 4 to 9 were never requested.
  EXPECT_EQ(fake.requests().size(), 4u);
  // Lets the held requests finish before the fixture tears the server down.
  fake.release();
}

TEST_F(FreeTranslation, AChunkWhoseLinesDoNotMatchIsSentAgainLineByLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string chunk_answer;  // the answer to the whole chunk
    std::string expected;
    size_t requests;
  };
  // Three lines answered as two are resent as one request per line, four requests in all. Segments
  // "A\n" and "B" join to two matching lines and are kept. A one-line chunk is never resent, even
  // when its answer spans two lines.
  const std::vector<Case> cases = {
      {"three lines back as two", "a\nb\nc", R"([[["X\nY"]]])", "ko:a\nko:b\nko:c", 4},
      {"a trailing empty line counts", "a\nb\n", R"([[["A\nB\n"]]])", "ko:a\nko:b", 3},
      {"matching lines are kept", "a\nb", R"([[["A\n"],["B"]]])", "A\nB", 1},
      {"one line is never split", "a", R"([[["X\nY"]]])", "X\nY", 1},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.script(TranslateService::Google,
                [&c](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                  if (ask.texts[0] == c.text) return TranslateReply{200, c.chunk_answer};
                  return std::nullopt;
                });
    EXPECT_EQ(message(translate(c.text, "google")), "ok: " + c.expected) << c.name;
    EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
  }

  // A line answered over two lines comes back as one.
  fake.script(TranslateService::Google,
              [](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                if (ask.texts[0] == "a\nb") return TranslateReply{200, R"([[["only one"]]])"};
                if (ask.texts[0] == "a") return TranslateReply{200, R"([[["X\n"],["Y"]]])"};
                return std::nullopt;
              });
  // The chunk "a\nb" is answered with one line and resent. Line "a" is answered as "X\n" + "Y",
  // and those two lines are joined with a space into "X Y".
  EXPECT_EQ(message(translate("a\nb", "google")), "ok: X Y\nko:b");
}

TEST_F(FreeTranslation, LineByLineKeepsSixInFlightAndTheFirstFailingLineWins) {
  std::string text;
  // Twenty one-letter lines, A to T. The chunk answer "collapsed" has one line, so every line is
  // resent on its own.
  for (int i = 0; i < 20; ++i) text += std::string(i ? "\n" : "") + static_cast<char>('A' + i);
  fake.script(TranslateService::Google,
              [&text](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                if (ask.texts[0] == text) return TranslateReply{200, R"([[["collapsed"]]])"};
                if (ask.texts[0] == "C") return TranslateReply{429, "{}", 120};
                if (ask.texts[0] == "E") return TranslateReply{500, "{}"};
                return TranslateReply{200, "[[[\"" + ask.texts[0] + "!\"]]]", 30};
              });
  // C fails after 120 ms and E fails at once, but C's 429 is returned because C is the earlier
  // line.
  EXPECT_EQ(message(translate(text, "google")), "translate HTTP 429 Too Many Requests");

  fake.reset_peak();
  fake.script(TranslateService::Google,
              [this, &text](const TranslateAsk& ask) -> std::optional<TranslateReply> {
                if (ask.texts[0] == text) return TranslateReply{200, R"([[["collapsed"]]])"};
                // The first six lines answer once six are running, however slow the machine.
                for (int waited = 0; ask.texts[0] < "G" && fake.peak_in_flight() < 6 && waited < 10'000; waited += 5) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return TranslateReply{200, "[[[\"" + ask.texts[0] + "!\"]]]"};
              });
  auto r = translate(text, "google");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->substr(0, 8), "A!\nB!\nC!");
  EXPECT_EQ(fake.peak_in_flight(), 6);
}

}  // namespace
}  // namespace kvl::lyrics
