// translate_text as the page reaches it: through the dispatcher, answered as text.
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include "support/dispatch.h"
#include "translate_env.h"

namespace kvl::lyrics {
namespace {

// Runs the translate_text command the way the page reaches it, through a dispatcher with the
// translation commands registered, against the fake translation server set up by
// AgainstFakeTranslate. Each case checks whether the answer is a JSON body or error text. A
// successful translation comes back as a JSON-encoded string, with its quotes and escaped
// newlines. Argument type errors name the field and the command. The loop also checks that no
// error case sent anything to the fake.
class TranslateThroughTheDispatcher : public AgainstFakeTranslate {
 protected:
  void SetUp() override {
    AgainstFakeTranslate::SetUp();
    register_translation_commands(dispatcher);
  }
  // get() blocks until the dispatcher produces the answer, so each case is finished before the
  // next one starts.
  Answer call(const json& args) { return start_command(dispatcher, "translate_text", args).get(); }
  NullHost host;
  // Declared after host because members are built in declaration order and the dispatcher is built
  // from host.
  Dispatcher dispatcher{host};
};

TEST_F(TranslateThroughTheDispatcher, AnswersTextOrTheErrorText) {
  key("openrouter", "or-key");
  struct Case {
    json args;
    Answer::Kind kind;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{{"text", "hi\nthere"}, {"provider", "google"}}, Answer::Kind::Json, R"("ko:hi\nko:there")"},
      {{{"text", "hi"}, {"provider", "lingva"}, {"region", nullptr}, {"instanceUrl", nullptr}},
       Answer::Kind::Json,
       R"("ko:hi")"},
      {{{"text", "hi"}, {"provider", "deepl"}},
       Answer::Kind::Error,
       "DeepL API key not set (Settings \u25B8 Media)"},
      {{{"text", "hi"}, {"provider", "openrouter:some/model"}},
       Answer::Kind::Error,
       "openrouter translation is not available in this build yet"},
      {{{"text", "hi"}, {"provider", 3}},
       Answer::Kind::Error,
       "invalid args `provider` for command `translate_text`: invalid type: integer `3`, expected "
       "a string"},
      {{{"text", "hi"}, {"provider", "amazon"}, {"region", 1}},
       Answer::Kind::Error,
       "invalid args `region` for command `translate_text`: invalid type: integer `1`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    // Clearing first makes the emptiness check below cover only this case's requests.
    fake.clear_requests();
    Answer answer = call(c.args);
    EXPECT_EQ(answer.kind, c.kind) << c.args.dump();
    EXPECT_EQ(answer.body, c.body) << c.args.dump();
    if (c.kind == Answer::Kind::Error) {
      // An error, whether from argument parsing or from a missing key or unsupported provider,
      // comes before any request.
      EXPECT_TRUE(fake.requests().empty());
    }
  }
}

}  // namespace
}  // namespace kvl::lyrics
