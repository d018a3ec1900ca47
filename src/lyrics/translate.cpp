/*
 * Routes translate_text to one translator by provider id and registers the command. An
 * "openrouter:" prefix sends the rest of the id, as the model name, to the OpenRouter path with
 * the stored key. Six ids use keyed services over one shared client, and every other id goes to
 * translate_free over the shared multi client.
 */
#include "lyrics/translate.h"

#include "lib/secret_store.h"
#include "lyrics/translate_openrouter.h"
#include "lyrics/translators.h"

namespace kvl::lyrics {
namespace {

constexpr std::string_view kOpenRouterPrefix = "openrouter:";

Result<std::string> translate_openrouter_provider(std::string_view text, std::string_view model) {
  auto key = read_secret("openrouter");
  if (!key.ok()) return key.error();
  // read_secret succeeding with no value means no key is stored, which is an error here rather
  // than a request sent without a key.
  if (!key.value())
    return CommandError::other("OpenRouter API key not set (Settings \u25B8 Media)");
  return translate_openrouter(text, model, **key);
}

}  // namespace

Result<std::string> translate_lyrics(std::string_view text, std::string_view provider,
                                     const std::optional<std::string>& instance_url,
                                     const std::optional<std::string>& region) {
  // The language-model path builds a client of its own, so it is decided before ours is built.
  if (provider.starts_with(kOpenRouterPrefix)) {
    // For example, "openrouter:some-model" passes "some-model" as the model.
    return translate_openrouter_provider(text, provider.substr(kOpenRouterPrefix.size()));
  }

  bool keyed = provider == "deepl" || provider == "papago" || provider == "amazon" ||
               provider == "microsoft" || provider == "googlecloud" || provider == "libretranslate";
  if (!keyed) {
    auto multi = shared_http_multi();
    if (!multi.ok()) return multi.error();
    // MyMemory gets its own chunk size; every other free id, unknown ones included, uses
    // kFreeChunkLimit.
    size_t limit = provider == "mymemory" ? kMyMemoryChunkLimit : kFreeChunkLimit;
    return translate_free(*multi, provider, text, limit);
  }

  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  if (provider == "deepl") return translate_deepl(text, *client);
  if (provider == "papago") return translate_papago(text, *client);
  if (provider == "amazon") return translate_amazon(text, *client, region);
  if (provider == "microsoft") return translate_microsoft(text, *client, region);
  if (provider == "googlecloud") return translate_googlecloud(text, *client);
  // Only libretranslate is left of the keyed list at this point, so it needs no test of its own.
  return translate_libre(text, *client, instance_url);
}

}  // namespace kvl::lyrics

namespace kvl {

void register_translation_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("translate_text", [](const Args& a, AppHost&) {
    return Answer::from(lyrics::translate_lyrics(a.str("text"), a.str("provider"),
                                                 a.opt_str("instanceUrl"), a.opt_str("region")));
  });
}

}  // namespace kvl
