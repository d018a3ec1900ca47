// translate_text with an "openrouter:<model>" provider: one chat completion against a fake
// OpenRouter, its body, its answer and its error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "ai/llm_client.h"
#include "fakes/recording_server.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "lyrics/translate.h"
#include "lyrics/translate_openrouter.h"
#include "support/dispatch.h"

namespace kvl::lyrics {
namespace {

// What the fake server sends back for the next request: by default a 200 chat completion whose
// content is "번역"; a non-empty route is sent as the x-routed-via header.
struct Reply {
  int status = 200;
  std::string body = R"({"choices":[{"message":{"content":"번역"}}]})";
  std::string route;
};

class OpenRouterTranslation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared and NO_PROXY set to "*" so the client connects straight to the
    // local fake server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    ::setenv("NO_PROXY", "*", 1);
    server.post("/api/v1/chat/completions",
                [this](const httplib::Request&, httplib::Response& res) {
                  // The handler runs on the server's thread, so it reads reply under the same
                  // mutex that answer_with takes.
                  std::lock_guard lock(mutex);
                  res.status = reply.status;
                  if (!reply.route.empty()) res.set_header("x-routed-via", reply.route);
                  res.set_content(reply.body, "application/json");
                });
    ASSERT_TRUE(server.start());
    // The base ends in "/v1", which later tests rely on to expect a single request per call.
    set_endpoint_override("openrouter", server.url() + "/api/v1");
    set_secret_backend(make_memory_secret_backend());
    ASSERT_TRUE(secret_backend()->write({"Kinvale", "openrouter"}, "sk-or-v1-test").ok());
  }
  // Overrides and the secret backend are reset so no later test sees this fixture's endpoint or
  // key.
  void TearDown() override {
    clear_endpoint_overrides();
    set_secret_backend(nullptr);
  }
  void answer_with(Reply r) {
    std::lock_guard lock(mutex);
    reply = std::move(r);
  }
  // Turns a Result into one comparable string: "ok: " before a value, "not found: " before a
  // NotFound message, and any other error kind as its bare message.
  static std::string message(const Result<std::string>& r) {
    if (r.ok()) return "ok: " + r.value();
    return (r.error().kind == ErrorKind::NotFound ? "not found: " : "") + r.error().message;
  }

  std::mutex mutex;
  Reply reply;
  fakes::RecordingServer server;
};

TEST_F(OpenRouterTranslation, SendsOnePromptWithTheModelTrimmedOrLeftOut) {
  // The instruction is the prompt text before the placeholder; the body check below sends
  // instruction plus text, so nothing may follow the placeholder in the template.
  std::string instruction(kLyricsPrompt.substr(0, kLyricsPrompt.find("{{lyrics}}")));
  EXPECT_EQ(instruction.size() + std::string_view("{{lyrics}}").size(), 238u);
  struct Case {
    std::string provider;
    std::string text;
    std::string model_member;
  };
  // Empty, blank and "EMPTY" models leave the model member out; " some/model " is sent trimmed; a
  // text holding "{{lyrics}}" is sent as given, not substituted again.
  const Case cases[] = {
      {"openrouter:", "a\nb", ""},
      {"openrouter:  ", "a", ""},
      {"openrouter:EMPTY", "a", ""},
      {"openrouter: some/model ", " {{lyrics}} \n", R"("model":"some/model",)"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    EXPECT_EQ(message(translate_lyrics(c.text, c.provider, std::nullopt, std::nullopt)),
              "ok: 번역");
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Built as a JSON string so dump() escapes the newlines exactly as the request body does.
    json prompt = instruction + c.text;
    // The body is compared byte for byte: members appear in sorted order, messages, then model
    // when present, then temperature.
    EXPECT_EQ(sent[0].body, R"({"messages":[{"content":)" + prompt.dump() + R"(,"role":"user"}],)" +
                                c.model_member + R"("temperature":0.3})")
        << c.provider;
    std::vector<std::string> names;
    // Headers the HTTP library adds itself are skipped; the other five must appear in exactly this
    // order.
    for (const auto& [name, value] : sent[0].headers) {
      if (name != "Host" && name != "Accept" && name != "Accept-Encoding" &&
          name != "Content-Length") {
        names.push_back(name + ": " + value);
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "User-Agent: Mozilla/5.0 (Kinvale)", "Content-Type: application/json",
                         "HTTP-Referer: https://kinvale.app/", "X-Title: Kinvale",
                         "Authorization: Bearer sk-or-v1-test"}));
  }
}

TEST_F(OpenRouterTranslation, TakesTheFirstNonBlankOfAnswerReasoningContentAndReasoning) {
  struct Case {
    std::string reply;
    std::string want;
  };
  // Content is trimmed at both ends; blank or non-string content falls back to reasoning_content,
  // then to reasoning; all blank, a streamed delta, no choices or a non-object body all give
  // NotFound.
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"  한 줄\n둘째 줄 \n"}}]})", "ok: 한 줄\n둘째 줄"},
      {R"({"choices":[{"message":{"content":" \n","reasoning_content":"x "}}]})", "ok: x"},
      {R"({"choices":[{"message":{"content":5,"reasoning_content":"","reasoning":" r"}}]})",
       "ok: r"},
      {R"({"choices":[{"message":{"content":" ","reasoning":"\t"}}]})",
       "not found: LLM returned an empty response"},
      {R"({"choices":[{"delta":{"content":"streamed"}}]})",
       "not found: LLM returned an empty response"},
      {R"({"choices":[]})", "not found: LLM returned an empty response"},
      {R"([1,2])", "not found: LLM returned an empty response"},
  };
  for (const auto& c : cases) {
    answer_with({200, c.reply, ""});
    EXPECT_EQ(message(translate_lyrics("x", "openrouter:m", std::nullopt, std::nullopt)), c.want)
        << c.reply;
  }
  // A 200 whose body is not JSON fails as a network error, not as an empty answer.
  answer_with({200, "<html>busy</html>", ""});
  EXPECT_TRUE(message(translate_lyrics("x", "openrouter:m", {}, {})).starts_with("network: "));
}

TEST_F(OpenRouterTranslation, FailuresNameTheStatusAndTheServiceMessageOrTheBodyStart) {
  std::string long_body(300, 'z');
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // A JSON object with error.message gives that message untrimmed; any other body is shown as is,
  // cut to its first 200 characters, as the 300-character case shows.
  const Case cases[] = {
      {401, R"({"error":{"message":"No auth credentials found"}})",
       "LLM HTTP 401 Unauthorized: No auth credentials found"},
      {502, long_body, "LLM HTTP 502 Bad Gateway: " + long_body.substr(0, 200)},
      {429, R"([{"error":{"message":"quota"}}])",
       R"(LLM HTTP 429 Too Many Requests: [{"error":{"message":"quota"}}])"},
      {400, R"({"error":"bad"})", R"(LLM HTTP 400 Bad Request: {"error":"bad"})"},
      {404, R"({"error":{"message":" gone "}})", "LLM HTTP 404 Not Found:  gone "},
  };
  for (const auto& c : cases) {
    answer_with({c.status, c.body, ""});
    server.clear_requests();
    EXPECT_EQ(message(translate_lyrics("x", "openrouter:m", {}, {})), c.want) << c.status;
    EXPECT_EQ(server.requests().size(), 1u);  // one candidate: the base ends in "/v1"
  }
}

TEST_F(OpenRouterTranslation, AFailingReplyStillNotesItsRoute) {
  // The first call records the route "before"; the failing call must replace it with its own
  // header value.
  answer_with({200, R"({"choices":[{"message":{"content":"ok"}}]})", "before"});
  ASSERT_EQ(message(translate_lyrics("x", "openrouter:m", {}, {})), "ok: ok");
  answer_with({500, "down", "provider-b"});
  EXPECT_EQ(message(translate_lyrics("x", "openrouter:m", {}, {})),
            "LLM HTTP 500 Internal Server Error: down");
  EXPECT_EQ(ai::last_route(), "provider-b");
}

TEST_F(OpenRouterTranslation, WithoutAUsableKeyNothingIsSent) {
  struct Case {
    std::string stored;
    std::string want;
  };
  // Nothing stored and a blank key both count as unset; a key holding CR LF is refused before any
  // header is built from it.
  const Case cases[] = {
      {"", "OpenRouter API key not set (Settings \u25B8 Media)"},
      {"  ", "OpenRouter API key not set (Settings \u25B8 Media)"},
      {"sk\r\nX-Injected: 1", "invalid characters in openrouter key"},
  };
  for (const auto& c : cases) {
    // A fresh backend per case keeps an earlier case's key from carrying over.
    set_secret_backend(make_memory_secret_backend());
    if (!c.stored.empty()) {
      ASSERT_TRUE(secret_backend()->write({"Kinvale", "openrouter"}, c.stored).ok());
    }
    EXPECT_EQ(message(translate_lyrics("x", "openrouter:m", {}, {})), c.want);
  }
  // Checked once after all three cases: none of them reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OpenRouterTranslation, ThePageGetsTheEmptyAnswerAsNotFound) {
  // Through the dispatcher the same empty answer becomes an Error answer whose prefix is
  // capitalised "Not found: ".
  answer_with({200, R"({"choices":[{"message":{"content":""}}]})", ""});
  NullHost host;
  Dispatcher dispatcher{host};
  register_translation_commands(dispatcher);
  Answer a =
      start_command(dispatcher, "translate_text", {{"text", "x"}, {"provider", "openrouter:m"}})
          .get();
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.body, "Not found: LLM returned an empty response");
}

}  // namespace
}  // namespace kvl::lyrics
