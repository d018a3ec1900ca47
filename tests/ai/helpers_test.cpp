// The reply helpers every language-model call shares, as tables.
#include <gtest/gtest.h>

#include "ai/chat_once.h"
#include "ai/chat_stream.h"
#include "ai/llm_client.h"

namespace kvl::ai {
namespace {

using Strings = std::vector<std::string>;

TEST(BaseCandidates, AddV1OnlyWhenTheBaseDoesNotEndInIt) {
  struct Case {
    std::string base;
    Strings want;
  };
  const Case cases[] = {
      {"https://h/v1", {"https://h/v1"}},
      {"https://h/v1//", {"https://h/v1"}},
      {"https://h/openai", {"https://h/openai", "https://h/openai/v1"}},
      {"https://h/openai/", {"https://h/openai", "https://h/openai/v1"}},
      {"https://h/V1", {"https://h/V1", "https://h/V1/v1"}},     // the test is case-sensitive
      {"https://h/v1 ", {"https://h/v1 ", "https://h/v1 /v1"}},  // spaces are kept
      {"", {"", "/v1"}},
      {"///", {"", "/v1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(base_candidates(c.base), c.want) << c.base;
}

TEST(LlmHttpErrorText, TakesTheServiceMessageElseTheFirst240Characters) {
  std::string korean_300;
  for (int i = 0; i < 300; ++i) korean_300 += "가";
  std::string korean_240;
  for (int i = 0; i < 240; ++i) korean_240 += "가";
  struct Case {
    long status;
    std::string body;
    std::string want;
  };
  // The reason phrase follows the status, with "<unknown status code>" for 599. A string
  // error.message is taken from an object or from the first element of an array. Otherwise the
  // body is used, cut to 240 characters rather than bytes, and a byte that is not UTF-8 becomes
  // U+FFFD.
  const Case cases[] = {
      {401, R"({"error":{"message":"Invalid API key"}})",
       "LLM HTTP 401 Unauthorized: Invalid API key"},
      {429, R"([{"error":{"message":"quota"}}])", "LLM HTTP 429 Too Many Requests: quota"},
      {400, R"({"error":"bad"})", R"(LLM HTTP 400 Bad Request: {"error":"bad"})"},
      {400, R"({"error":{"message":7}})", R"(LLM HTTP 400 Bad Request: {"error":{"message":7}})"},
      {404, "", "LLM HTTP 404 Not Found: "},
      {599, "odd", "LLM HTTP 599 <unknown status code>: odd"},
      {502, korean_300, "LLM HTTP 502 Bad Gateway: " + korean_240},
      {500,
       "a\xFF"
       "b",
       "LLM HTTP 500 Internal Server Error: a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    CommandError e = llm_http_error_text(c.status, c.body);
    EXPECT_EQ(e.kind, ErrorKind::Other);
    EXPECT_EQ(e.message, c.want) << c.body;
  }
}

TEST(ReplyText, ReadsDeltaBeforeMessageAndReasoningContentBeforeReasoning) {
  struct Case {
    std::string choice;
    ReplyText want;
  };
  // A delta key wins even when it is null, so message is not read. reasoning_content is used only
  // when it is a string, otherwise reasoning is used. Non-string content and a choice that is not
  // an object give empty text.
  const Case cases[] = {
      {R"({"delta":{"content":"a","reasoning":"r"}})", {"a", "r"}},
      {R"({"delta":null,"message":{"content":"x"}})", {"", ""}},  // delta wins even when null
      {R"({"message":{"content":"x","reasoning_content":"y","reasoning":"z"}})", {"x", "y"}},
      {R"({"message":{"content":"x","reasoning_content":3,"reasoning":"z"}})", {"x", "z"}},
      {R"({"message":{"content":5}})", {"", ""}},
      {R"("text")", {"", ""}},
  };
  for (const auto& c : cases) {
    json choice = json::parse(c.choice);
    EXPECT_EQ(reply_text(&choice), c.want) << c.choice;
  }
  EXPECT_EQ(reply_text(nullptr), (ReplyText{"", ""}));
  // first_choice needs a non-empty choices array; an empty array, an object, a top-level array or
  // no choices at all give nullptr.
  for (const char* reply : {R"({"choices":[]})", R"({"choices":{}})", R"([1])", R"({})"}) {
    EXPECT_EQ(first_choice(json::parse(reply)), nullptr) << reply;
  }
}

TEST(ModelList, SortsByBytesDropsRepeatsAndTakesNameWhenIdIsNoText) {
  struct Case {
    std::string reply;
    Strings want;
  };
  // An existing data array hides models, even when it is empty. Each entry gives its id when that
  // is text, else its name; other entries are dropped and repeats removed. Byte order puts "B" and
  // "Z" before "a" and "가".
  const Case cases[] = {
      {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"name":"c"},{"id":7,"name":"d"},"e",{"id":7}]})",
       {"a", "b", "c", "d"}},
      {R"({"models":[{"name":"x"}]})", {"x"}},
      {R"({"data":{}})", {}},
      {R"({"data":[],"models":[{"name":"x"}]})", {}},
      {R"([{"id":"a"}])", {}},
      {R"({"data":[{"id":"a"},{"id":"Z"},{"id":"가"},{"id":"B"}]})", {"B", "Z", "a", "가"}},
  };
  for (const auto& c : cases) EXPECT_EQ(model_ids(json::parse(c.reply)), c.want) << c.reply;
}

TEST(ChatBody, LeavesModelOutWhenBlankOrEmptyAndKeepsKeysInByteOrder) {
  struct Case {
    std::string model;
    std::string want;
  };
  // The model is trimmed, including U+3000, and left out when nothing remains or when it is
  // "empty" in any letter case; "empty2" is kept.
  const Case cases[] = {
      {" gpt ", R"({"messages":[],"model":"gpt","temperature":0.3})"},
      {"", R"({"messages":[],"temperature":0.3})"},
      {"  Empty ", R"({"messages":[],"temperature":0.3})"},
      {"EMPTY", R"({"messages":[],"temperature":0.3})"},
      {"\u3000x\u3000", R"({"messages":[],"model":"x","temperature":0.3})"},
      {"empty2", R"({"messages":[],"model":"empty2","temperature":0.3})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(chat_body(json::array(), c.model, 0.3)), c.want) << c.model;
  }
}

TEST(HistoryMessages, KeepsUserAndAssistantTurnsWithContentOnly) {
  json history = json::parse(R"([
    {"role":"system","content":"be brief"},
    {"role":"user","content":""},
    {"role":"assistant","content":"hi","name":"x"},
    {"role":"User","content":"case matters"},
    {"role":"user","content":" "},
    {"role":"user","content":5},
    "plain",
    {"content":"no role"}
  ])");
  // A turn is kept only when its role is exactly "user" or "assistant" and its content is a
  // non-empty string, and only role and content survive; " " counts as content.
  EXPECT_EQ(dump_json(history_messages(history)),
            R"([{"content":"hi","role":"assistant"},{"content":" ","role":"user"}])");
  EXPECT_EQ(dump_json(history_messages(json::object())), "[]");
}

TEST(KeyAccounts, OnlyTheLanguageModelAccountsAreAccepted) {
  // An account must match the list exactly, with "" allowed for keyless calls; other case, spaces,
  // a bare "aiprov:" and extra suffixes are refused.
  for (const char* ok : {"", "openrouter", "aiprov:nvidia", "aiprov:freellmapi"}) {
    EXPECT_TRUE(check_key_account(ok).ok()) << ok;
  }
  for (const char* bad :
       {"github", "relay", "deepl", "aiprov:", "openrouter:x", "OpenRouter", " openrouter"}) {
    auto r = check_key_account(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), CommandError::other("unknown key account"));
  }
}

TEST(KeyAccounts, AKeyWithAControlCharacterNeverReachesAHeader) {
  // The NUL key is built with an explicit length so that the "b" after it stays in the string. CR
  // LF, NUL, tab and DEL are each refused.
  for (const std::string& key :
       std::vector<std::string>{"a\r\nX-Evil: 1", std::string("a\0b", 3), "a\tb", "a\x7f"}) {
    auto r = check_key_chars("aiprov:x", key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "invalid characters in aiprov:x key");
  }
  EXPECT_TRUE(check_key_chars("aiprov:x", "sk-or-v1-abc_DEF").ok());
}

}  // namespace
}  // namespace kvl::ai
