// The keyed translators against the fake: order of checks, what each request carries, reply
// shapes and error texts.
#include <gtest/gtest.h>

#include "lyrics/chunking.h"
#include "translate_env.h"

namespace kvl::lyrics {
namespace {

using fakes::TranslateAsk;
using fakes::TranslateReply;
using fakes::TranslateService;

// Drives the keyed translators (DeepL, Microsoft, Google Cloud, Papago, LibreTranslate and Amazon)
// through translate_lyrics against the fake server. Keys are written raw into the in-memory secret
// store, and the tests read back what each request carried. The tests cover the order of the key
// and setting checks, the line batching, where the key is placed, reply shapes and the exact error
// texts. Each provider trims its key before use, except LibreTranslate, which sends the key
// exactly as stored. A bad key, region or instance always fails before any request is sent.
class KeyedTranslation : public AgainstFakeTranslate {};

// The expected texts fix the order of checks: a missing or blank key is reported before its
// format, and the format before a missing region. A region with uppercase letters, dots, slashes
// or control characters is rejected as invalid characters. Keys with control characters are
// rejected per provider. Papago and Amazon report them as a format error instead.
TEST_F(KeyedTranslation, ChecksKeysAndSettingsInOrderBeforeSendingAnything) {
  struct Case {
    std::string provider;
    std::map<std::string, std::string> keys;
    std::optional<std::string> region;
    std::optional<std::string> instance;
    std::string expected;
  };
  const std::string papago_form = "Papago key must be \"clientId:clientSecret\"";
  const std::string amazon_form = "Amazon key must be \"accessKey:secretKey\"";
  const std::string amazon_region =
      "Amazon Translate region not set (Settings \u25B8 Media, e.g. us-east-1)";
  const std::string libre_url = "LibreTranslate instance URL not set (Settings \u25B8 Media)";
  const std::vector<Case> cases = {
      {"deepl", {}, {}, {}, "DeepL API key not set (Settings \u25B8 Media)"},
      {"microsoft", {}, {}, {}, "Microsoft Translator key not set (Settings \u25B8 Media)"},
      {"googlecloud", {}, {}, {}, "Google Cloud Translation key not set (Settings \u25B8 Media)"},
      {"papago",
       {},
       {},
       {},
       "Papago key not set (Settings \u25B8 Media, \"clientId:clientSecret\")"},
      {"amazon",
       {},
       "us-east-1",
       {},
       "Amazon Translate key not set (Settings \u25B8 Media, \"accessKey:secretKey\")"},
      {"openrouter:", {}, {}, {}, "OpenRouter API key not set (Settings \u25B8 Media)"},
      {"deepl", {{"deepl", "   "}}, {}, {}, "DeepL API key not set (Settings \u25B8 Media)"},
      {"papago", {{"papago", "nocolon"}}, {}, {}, papago_form},
      {"papago", {{"papago", " :secret"}}, {}, {}, papago_form},
      {"papago", {{"papago", "id: "}}, {}, {}, papago_form},
      {"amazon", {{"amazon", "nocolon"}}, {}, {}, amazon_form},
      {"amazon", {{"amazon", "ak:sk"}}, {}, {}, amazon_region},
      {"amazon", {{"amazon", "ak:sk"}}, "  ", {}, amazon_region},
      {"amazon", {{"amazon", "ak:sk"}}, "US-EAST-1", {}, "invalid characters in region"},
      {"amazon", {{"amazon", "ak:sk"}}, "evil.example.com/x", {}, "invalid characters in region"},
      {"libretranslate", {}, {}, {}, libre_url},
      {"libretranslate", {{"libretranslate", "k"}}, {}, " //  ", libre_url},
      // Control characters would end up in a header or a host name.
      {"deepl", {{"deepl", "ab\r\nX-Injected: 1"}}, {}, {}, "invalid characters in deepl key"},
      {"microsoft",
       {{"microsoft", std::string("a\0b", 3)}},
       {},
       {},
       "invalid characters in microsoft key"},
      {"microsoft", {{"microsoft", "k"}}, "west\neurope", {}, "invalid characters in region"},
      {"googlecloud", {{"googlecloud", "a\nb"}}, {}, {}, "invalid characters in googlecloud key"},
      {"papago", {{"papago", "id:se\rcret"}}, {}, {}, papago_form},
      {"amazon", {{"amazon", "ak:s\nk"}}, "us-east-1", {}, amazon_form},
      {"libretranslate",
       {{"libretranslate", "k\n1"}},
       {},
       "http://x",
       "invalid characters in libretranslate key"},
  };
  for (const auto& c : cases) {
    // A fresh store for every case, so a key written for an earlier case cannot satisfy a later
    // one.
    set_secret_backend(make_memory_secret_backend());
    for (const auto& [account, value] : c.keys) key(account, value);
    EXPECT_EQ(message(translate("", c.provider, c.instance, c.region)), c.expected)
        << c.provider << " " << testing::PrintToString(c.keys);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(KeyedTranslation, LineBatchesSendOnlyNonBlankLinesAndKeepEveryLine) {
  key("deepl", "k");
  key("microsoft", "k");
  key("googlecloud", "k");
  // 90 lines, every 18th blank or white space: 85 are sent.
  std::string text;
  std::string expected;
  for (int i = 0; i < 90; ++i) {
    std::string line = i % 18 == 5 ? (i % 36 == 5 ? "" : " \t") : "l" + std::to_string(i);
    text += (i ? "\n" : "") + line;
    // Each blank line comes back as an empty line, with its white space dropped, so the line count
    // is kept.
    expected += std::string(i ? "\n" : "") + (line.starts_with("l") ? "ko:" + line : "");
  }
  struct Case {
    std::string provider;
    std::vector<size_t> batches;
  };
  std::vector<size_t> sizes;
  for (const auto& c :
       std::vector<Case>{{"deepl", {40, 40, 5}}, {"microsoft", {85}}, {"googlecloud", {85}}}) {
    fake.clear_requests();
    sizes.clear();
    // Returning nullopt lets the fake give its default answer, which prefixes each line with
    // "ko:". The lambda only records how many texts each request carried.
    auto count = [&sizes](const TranslateAsk& ask) -> std::optional<TranslateReply> {
      sizes.push_back(ask.texts.size());
      return std::nullopt;
    };
    // One counter serves all three services, so sizes holds the batches of whichever provider the
    // case uses.
    fake.script(TranslateService::DeepL, count);
    fake.script(TranslateService::Microsoft, count);
    fake.script(TranslateService::GoogleCloud, count);
    EXPECT_EQ(message(translate(text, c.provider)), "ok: " + expected) << c.provider;
    EXPECT_EQ(sizes, c.batches) << c.provider;
  }

  // Nothing to send: no request, the empty lines come back.
  fake.clear_requests();
  // Only the first call sends a request, carrying "a" and "b". The other two have no non-blank
  // line. Unlike the free translators, these keep every newline: "\n \n" returns two newlines, one
  // for each of its three lines.
  EXPECT_EQ(message(translate("a\n \nb", "deepl")), "ok: ko:a\n\nko:b");
  EXPECT_EQ(message(translate("", "deepl")), "ok: ");
  EXPECT_EQ(message(translate("\n \n", "microsoft")), "ok: \n\n");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(KeyedTranslation, ErrorTextsCarryTheStatusAndTheStartOfTheBody) {
  key("deepl", "k");
  std::string long_body;
  // Each character here is three bytes in UTF-8, so the cut below is counted in characters, not
  // bytes: 300 characters are cut to the first 200.
  for (int i = 0; i < 300; ++i) long_body += "\uAC00";
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "\uAC00";
  struct Case {
    TranslateReply reply;
    std::string expected;
  };
  // Keyed errors read "<name> HTTP <code> <reason>: <start of body>". Status 599 has no reason
  // phrase. In the 403 case, each body byte that cannot be read as text shows as a replacement
  // character. A 200 whose JSON lacks a translations array is "unexpected response".
  const std::vector<Case> cases = {
      {{429, long_body}, "DeepL HTTP 429 Too Many Requests: " + first_200},
      {{599, "odd"}, "DeepL HTTP 599 <unknown status code>: odd"},
      {{403, "\xff\xfe"}, "DeepL HTTP 403 Forbidden: \uFFFD\uFFFD"},
      {{200, R"(["not","an","object"])"}, "DeepL: unexpected response"},
      {{200, R"({"translations":{}})"}, "DeepL: unexpected response"},
  };
  for (const auto& c : cases) {
    fake.answer(TranslateService::DeepL, c.reply);
    EXPECT_EQ(message(translate("a", "deepl")), c.expected);
  }
  // A 200 body that is not JSON at all is reported with the "network: " prefix rather than as an
  // unexpected response.
  fake.answer(TranslateService::DeepL, {200, "<html>"});
  EXPECT_TRUE(message(translate("a", "deepl")).starts_with("network: "));
}

TEST_F(KeyedTranslation, AFailureInTheThirdRequestFailsTheWholeCall) {
  key("deepl", "k");
  key("papago", "id:secret");
  int deepl_calls = 0;
  fake.script(TranslateService::DeepL,
              [&deepl_calls](const TranslateAsk&) -> std::optional<TranslateReply> {
                // 100 lines go out as batches of 40, 40 and 20. The third batch fails, and the
                // call returns only that error, with no partial text.
                if (++deepl_calls == 3) return TranslateReply{500, "down"};
                return std::nullopt;
              });
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += (i ? "\nl" : "l") + std::to_string(i);
  EXPECT_EQ(message(translate(lines, "deepl")), "DeepL HTTP 500 Internal Server Error: down");

  // Papago: three chunks of 4500 bytes; the third translation fails.
  int papago_calls = 0;
  fake.script(TranslateService::Papago,
              [&papago_calls](const TranslateAsk&) -> std::optional<TranslateReply> {
                if (++papago_calls == 3) return TranslateReply{400, R"({"error":"x"})"};
                return std::nullopt;
              });
  // Two 4400-byte lines plus a newline exceed one 4500-byte chunk, so each of the three lines goes
  // in its own chunk.
  std::string text =
      std::string(4400, 'a') + "\n" + std::string(4400, 'b') + "\n" + std::string(200, 'c');
  EXPECT_EQ(message(translate(text, "papago")), R"(Papago HTTP 400 Bad Request: {"error":"x"})");
}

TEST_F(KeyedTranslation, DeepLRequestAndHost) {
  struct Case {
    std::string key;
    std::string path;
    std::string auth;
  };
  // The key is trimmed first, as the second case shows. A trimmed key ending in ":fx", with
  // exactly that case, goes to the deepl-free host, even with nothing before the colon. "FX" or a
  // bare "fx" goes to the paid host.
  const std::vector<Case> cases = {
      {"abc:fx", "/deepl-free/v2/translate", "DeepL-Auth-Key abc:fx"},
      {"  abc:fx \n", "/deepl-free/v2/translate", "DeepL-Auth-Key abc:fx"},
      {":fx", "/deepl-free/v2/translate", "DeepL-Auth-Key :fx"},
      {"abc:FX", "/deepl/v2/translate", "DeepL-Auth-Key abc:FX"},
      {"fx", "/deepl/v2/translate", "DeepL-Auth-Key fx"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    key("deepl", c.key);
    EXPECT_EQ(message(translate("Hello you\n \nfoo&bar=1", "deepl")),
              "ok: ko:Hello you\n\nko:foo&bar=1");
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, c.path) << c.key;
    EXPECT_EQ(sent[0].header("Authorization"), c.auth);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Each non-blank line is its own text parameter, percent-encoded with %20 for a space and with
    // & and = escaped. The blank middle line is never sent.
    EXPECT_EQ(sent[0].body, "target_lang=KO&text=Hello%20you&text=foo%26bar%3D1");
  }
  // Fewer translations than lines leave the rest empty; odd items give empty lines.
  fake.answer(TranslateService::DeepL, {200, R"({"translations":[{"text":"A"},{"text":5}]})"});
  EXPECT_EQ(message(translate("a\nb\nc", "deepl")), "ok: A\n\n");
}

TEST_F(KeyedTranslation, MicrosoftRequestAndRegionHeader) {
  key("microsoft", " mskey ");
  struct Case {
    std::optional<std::string> region;
    std::vector<std::string> names;
  };
  // The subscription key and region are trimmed. The region header is added only when the trimmed
  // region is non-empty, and it comes after the key and Content-Type.
  const std::vector<Case> cases = {
      {" westeurope ",
       {"Ocp-Apim-Subscription-Key", "Content-Type", "Ocp-Apim-Subscription-Region"}},
      {std::nullopt, {"Ocp-Apim-Subscription-Key", "Content-Type"}},
      {"   ", {"Ocp-Apim-Subscription-Key", "Content-Type"}},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    EXPECT_EQ(message(translate("a \"q\"\nb", "microsoft", std::nullopt, c.region)),
              "ok: ko:a \"q\"\nko:b");
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/translate");
    EXPECT_EQ(sent[0].query, "api-version=3.0&to=ko");
    std::vector<std::string> names;
    for (const auto& [k, v] : sent[0].headers) {
      if (k.starts_with("Ocp-") || k == "Content-Type") names.push_back(k);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(sent[0].header("Ocp-Apim-Subscription-Key"), "mskey");
    if (c.names.size() == 3) {
      EXPECT_EQ(sent[0].header("Ocp-Apim-Subscription-Region"), "westeurope");
    }
    // One {"Text": ...} object per line, with inner quotes escaped by the JSON encoder.
    EXPECT_EQ(sent[0].body, R"([{"Text":"a \"q\""},{"Text":"b"}])");
  }
  // An empty translations list gives an empty line, and a missing third item gives another empty
  // line, so the result is "\nB\n". A top-level object instead of an array is unexpected.
  fake.answer(TranslateService::Microsoft,
              {200, R"([{"translations":[]},{"translations":[{"text":"B"}]}])"});
  EXPECT_EQ(message(translate("a\nb\nc", "microsoft")), "ok: \nB\n");
  fake.answer(TranslateService::Microsoft, {200, R"({"error":{}})"});
  EXPECT_EQ(message(translate("a", "microsoft")), "Microsoft: unexpected response");
}

TEST_F(KeyedTranslation, GoogleCloudKeyInTheQueryNeverInAnErrorText) {
  key("googlecloud", " a+b/c ");
  EXPECT_EQ(message(translate("one\ntwo", "googlecloud")), "ok: ko:one\nko:two");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/language/translate/v2");
  // The trimmed key goes in the query, percent-encoded: + becomes %2B and / becomes %2F.
  EXPECT_EQ(sent[0].query, "key=a%2Bb%2Fc");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The JSON keys come out in alphabetical order, as the nlohmann json object sorts them.
  EXPECT_EQ(sent[0].body, R"({"format":"text","q":["one","two"],"target":"ko"})");

  // A top-level array, data as an array, and translations as an object are each reported as
  // unexpected, not as empty text.
  for (std::string body : {R"([])", R"({"data":[]})", R"({"data":{"translations":{}}})"}) {
    fake.answer(TranslateService::GoogleCloud, {200, body});
    EXPECT_EQ(message(translate("a", "googlecloud")), "Google Cloud: unexpected response") << body;
  }
  // An empty translatedText and an item without one both give empty lines for the two input lines.
  fake.answer(TranslateService::GoogleCloud,
              {200, R"({"data":{"translations":[{"translatedText":""},{}]}})"});
  EXPECT_EQ(message(translate("a\nb", "googlecloud")), "ok: \n");

  // A transport failure: the text names neither the address nor the key.
  set_endpoint_override("google-cloud-translate", closed_port_url() + "/x");
  std::string got = message(translate("a", "googlecloud"));
  EXPECT_TRUE(got.starts_with("network: ")) << got;
  EXPECT_EQ(got.find("a%2Bb"), std::string::npos) << got;
  EXPECT_EQ(got.find("key="), std::string::npos) << got;
  EXPECT_EQ(got.find("/language"), std::string::npos) << got;
}

TEST_F(KeyedTranslation, PapagoDetectsThenTranslatesEachChunk) {
  // The key is split at its first colon and each half is trimmed. This gives ID "my id" and secret
  // "sec:ret", which keeps its own colon.
  key("papago", " my id : sec:ret ");
  EXPECT_EQ(message(translate("Hello\nworld", "papago")), "ok: ko:Hello\nko:world");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/langs/v1/dect");
  // Papago gets the whole text as one form field, with the newline encoded as %0A. Lines are not
  // sent separately.
  EXPECT_EQ(sent[0].body, "query=Hello%0Aworld");
  EXPECT_EQ(sent[1].path, "/nmt/v1/translation");
  EXPECT_EQ(sent[1].body, "source=en&target=ko&text=Hello%0Aworld");
  for (const auto& r : sent) {
    std::vector<std::string> names;
    for (const auto& [k, v] : r.headers) {
      if (k.starts_with("X-NCP")) names.push_back(k + ": " + v);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"X-NCP-APIGW-API-KEY-ID: my id",
                                               "X-NCP-APIGW-API-KEY: sec:ret"}));
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  }

  struct Case {
    std::string detection;
    std::string expected;
    std::string source;  // "" when no translation request is made
  };
  // If the detected language is ko, or unk, no translation is requested and the text comes back
  // unchanged. Any other code, even an empty one, becomes the source. A reply without langCode, or
  // one that is not an object, falls back to en.
  const std::vector<Case> cases = {
      {R"({"langCode":"ko"})", "ok: \uC548\uB155", ""},
      {R"({"langCode":"unk"})", "ok: \uC548\uB155", ""},
      {R"({"langCode":"ja"})", "ok: ko:\uC548\uB155", "source=ja"},
      {R"({"langCode":""})", "ok: ko:\uC548\uB155", "source="},
      {R"({"other":1})", "ok: ko:\uC548\uB155", "source=en"},
      {R"([1])", "ok: ko:\uC548\uB155", "source=en"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.answer(TranslateService::PapagoDetect, {200, c.detection});
    EXPECT_EQ(message(translate("\uC548\uB155", "papago")), c.expected) << c.detection;
    sent = fake.requests();
    ASSERT_EQ(sent.size(), c.source.empty() ? 1u : 2u) << c.detection;
    if (!c.source.empty()) {
      EXPECT_TRUE(sent[1].body.starts_with(c.source + "&")) << sent[1].body;
    }
  }
  fake.answer(TranslateService::PapagoDetect, {503, "busy"});
  // Detection errors carry "Papago detect" so they can be told apart from translation errors.
  EXPECT_EQ(message(translate("x", "papago")), "Papago detect HTTP 503 Service Unavailable: busy");
  fake.answer(TranslateService::PapagoDetect, {200, R"({"langCode":"en"})"});
  // A translation reply whose result lacks the translated text gives an empty translation, not an
  // error.
  fake.answer(TranslateService::Papago, {200, R"({"message":{"result":{}}})"});
  EXPECT_EQ(message(translate("x", "papago")), "ok: ");
}

TEST_F(KeyedTranslation, LibreTranslateUrlKeyAndBody) {
  struct Case {
    std::string instance;
    std::optional<std::string> key;
    std::string path;
    std::string body;
  };
  // The instance URL is trimmed and loses trailing slashes and white space before "/translate" is
  // added. The key is sent as api_key untrimmed, and only when one is stored. The whole text goes
  // as one q with source auto.
  const std::vector<Case> cases = {
      {fake.url() + "/libre// \t", std::nullopt, "/libre/translate",
       R"({"format":"text","q":"a\nb","source":"auto","target":"ko"})"},
      {" " + fake.url() + "/libre", " stored as is ", "/libre/translate",
       R"({"api_key":" stored as is ","format":"text","q":"a\nb","source":"auto","target":"ko"})"},
  };
  for (const auto& c : cases) {
    set_secret_backend(make_memory_secret_backend());
    if (c.key) key("libretranslate", *c.key);
    fake.clear_requests();
    EXPECT_EQ(message(translate("a\nb", "libretranslate", c.instance)), "ok: ko:a\nko:b");
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, c.body);
  }
  // An empty text is one empty chunk, sent like any other; a reply without the field is empty.
  fake.clear_requests();
  fake.answer(TranslateService::Libre, {200, R"({"detectedLanguage":{}})"});
  EXPECT_EQ(message(translate("", "libretranslate", fake.url() + "/libre")), "ok: ");
  EXPECT_EQ(fake.requests().size(), 1u);
}

// A 307 keeps the method and the body, and libcurl drops only `Authorization` on the way, so a
// key in any other header or in the body would reach whoever the redirect names.
TEST_F(KeyedTranslation, ARedirectToAnotherOriginReachesNobodyWithTheKey) {
  // A second server that answers any POST. If a redirect were followed, it would record the
  // request.
  fakes::RecordingServer elsewhere;
  elsewhere.post("/.*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  ASSERT_TRUE(elsewhere.start());
  // A 307 with an empty body whose Location points at the other server.
  fakes::Reply moved = fakes::Reply::json(307, "");
  moved.headers = {{"Location", elsewhere.url() + "/caught"}};
  struct Case {
    std::string provider;
    TranslateService service;
    std::string account;
    std::string key;
    std::optional<std::string> instance;
    std::optional<std::string> region;
  };
  const std::vector<Case> cases = {
      {"deepl", TranslateService::DeepL, "deepl", "dk", {}, {}},
      {"microsoft", TranslateService::Microsoft, "microsoft", "mk", {}, "westeurope"},
      {"googlecloud", TranslateService::GoogleCloud, "googlecloud", "gk", {}, {}},
      {"papago", TranslateService::PapagoDetect, "papago", "pid:psecret", {}, {}},
      {"libretranslate", TranslateService::Libre, "libretranslate", "lk", fake.url() + "/libre", {}},
      {"amazon", TranslateService::Amazon, "amazon", "ak:sk", {}, "eu-west-1"},
  };
  // The fake is given the secret half of the Amazon key "ak:sk" used below.
  fake.aws_secret("sk");
  for (const auto& c : cases) {
    key(c.account, c.key);
    fake.answer(c.service, moved);
    auto result = translate("a", c.provider, c.instance, c.region);
    // Every provider reports the 307 as its result, and the other server gets no request, so no
    // provider follows the redirect.
    EXPECT_NE(message(result).find(" 307"), std::string::npos) << message(result);
    EXPECT_EQ(elsewhere.requests().size(), 0u) << c.provider;
  }
}

}  // namespace
}  // namespace kvl::lyrics
