// DeepL, Microsoft Translator, Google Cloud Translation, Papago and LibreTranslate.
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"
#include "lyrics/keyed_request.h"
#include "lyrics/translators.h"

namespace kvl::lyrics {
namespace {

// This text is appended after a service name: missing_key("DeepL API key") gives "DeepL API key
// not set (Settings ▸ Media)".
constexpr std::string_view kSettings = " not set (Settings \u25B8 Media)";

std::string missing_key(std::string_view service) {
  return std::string(service) + std::string(kSettings);
}

std::string invalid_key(std::string_view account) {
  return "invalid characters in " + std::string(account) + " key";
}

std::string deepl_base(std::string_view key) {
  // A key ending in ":fx" picks the "deepl-free" endpoint; any other key picks "deepl". Each can
  // be overridden through endpoint_base.
  if (key.ends_with(":fx")) return endpoint_base("deepl-free", "https://api-free.deepl.com");
  return endpoint_base("deepl", "https://api.deepl.com");
}

// The translation of each line of `reply[k]` found by `pick`; items it cannot read stay empty.
template <class Pick>
std::vector<std::string> translations_of(const json& items, Pick pick) {
  // There is one output per item, in item order, so the result lines up with the batch of lines
  // sent. Items pick cannot read give empty text.
  std::vector<std::string> out;
  for (const json& item : items) out.push_back(pick(item));
  return out;
}

}  // namespace

Result<std::string> translate_deepl(std::string_view text, http::Client& client) {
  // read_key receives two texts: one reported when the key is missing, and one when it is invalid.
  auto stored = read_key("deepl", missing_key("DeepL API key"), invalid_key("deepl"));
  if (!stored.ok()) return stored.error();
  // The key is trimmed before use, both for the ":fx" test and for the Authorization header.
  std::string key(trim_unicode_space(*stored));
  std::string url = deepl_base(key) + "/v2/translate";
  return translate_line_batches(
      text, 40, [&](std::span<const std::string_view> lines) -> Result<std::vector<std::string>> {
        std::vector<std::pair<std::string_view, std::string_view>> fields = {{"target_lang", "KO"}};
        for (std::string_view line : lines) fields.emplace_back("text", line);
        auto reply =
            post_for_json(client,
                          http::Request::post(url, {{"Authorization", "DeepL-Auth-Key " + key}},
                                              form_body(fields)),
                          "DeepL HTTP ");
        if (!reply.ok()) return reply.error();
        // A reply without a translations array fails the whole batch; a malformed item inside the
        // array only gives an empty line.
        if (!reply->is_object() || !reply->contains("translations") ||
            !(*reply)["translations"].is_array()) {
          return CommandError::other("DeepL: unexpected response");
        }
        return translations_of((*reply)["translations"],
                               [](const json& item) { return string_member(item, "text"); });
      });
}

Result<std::string> translate_microsoft(std::string_view text, http::Client& client,
                                        const std::optional<std::string>& region_arg) {
  auto stored =
      read_key("microsoft", missing_key("Microsoft Translator key"), invalid_key("microsoft"));
  if (!stored.ok()) return stored.error();
  std::string key(trim_unicode_space(*stored));
  std::string region(trim_unicode_space(region_arg.value_or("")));
  // The region goes into a header, so a control character is refused. A blank region sends no
  // region header at all.
  if (has_control_char(region)) return CommandError::other("invalid characters in region");

  std::vector<http::Header> headers = {{"Ocp-Apim-Subscription-Key", key},
                                       {"Content-Type", "application/json"}};
  if (!region.empty()) headers.push_back({"Ocp-Apim-Subscription-Region", region});
  std::string url =
      endpoint_base("microsoft-translator", "https://api.cognitive.microsofttranslator.com") +
      "/translate?api-version=3.0&to=ko";
  return translate_line_batches(
      text, 100, [&](std::span<const std::string_view> lines) -> Result<std::vector<std::string>> {
        json body = json::array();
        // Each request carries up to 100 lines, as an array of {"Text": line} objects.
        for (std::string_view line : lines) body.push_back({{"Text", line}});
        // The same header list, region included, is sent with every batch.
        auto reply = post_for_json(client, http::Request::post(url, headers, dump_json(body)),
                                   "Microsoft HTTP ");
        if (!reply.ok()) return reply.error();
        if (!reply->is_array()) return CommandError::other("Microsoft: unexpected response");
        // Each item's first translations entry supplies the line, and any other entries are
        // ignored.
        return translations_of(*reply, [](const json& item) -> std::string {
          if (!item.is_object()) return {};
          auto it = item.find("translations");
          if (it == item.end() || !it->is_array() || it->empty()) return {};
          return string_member(it->front(), "text");
        });
      });
}

Result<std::string> translate_googlecloud(std::string_view text, http::Client& client) {
  auto stored = read_key("googlecloud", missing_key("Google Cloud Translation key"),
                         invalid_key("googlecloud"));
  if (!stored.ok()) return stored.error();
  // The key is percent-encoded for the query string, and this encoded form is what the error
  // scrubbing below searches for.
  std::string key = percent_encode(trim_unicode_space(*stored));
  std::string url = endpoint_base("google-cloud-translate", "https://translation.googleapis.com") +
                    "/language/translate/v2?key=" + key;
  return translate_line_batches(
      text, 100, [&](std::span<const std::string_view> lines) -> Result<std::vector<std::string>> {
        json body = {{"format", "text"}, {"q", json::array()}, {"target", "ko"}};
        for (std::string_view line : lines) body["q"].push_back(line);
        auto reply = post_for_json(
            client,
            http::Request::post(url, {{"Content-Type", "application/json"}}, dump_json(body)),
            "Google Cloud HTTP ");
        // The key rides in the query; an error text must never carry it.
        if (!reply.ok()) {
          CommandError error = reply.error();
          // Every occurrence of the key is replaced with an ellipsis before the error leaves, so a
          // message built from the request URL does not show the key.
          for (size_t at; (at = error.message.find(key)) != std::string::npos;) {
            error.message.replace(at, key.size(), "\u2026");
          }
          return error;
        }
        const json* translations = nullptr;
        if (reply->is_object()) {
          auto data = reply->find("data");
          if (data != reply->end() && data->is_object()) {
            auto list = data->find("translations");
            if (list != data->end() && list->is_array()) translations = &*list;
          }
        }
        // Only data.translations as an array is accepted; any other shape fails the batch.
        if (!translations) return CommandError::other("Google Cloud: unexpected response");
        return translations_of(
            *translations, [](const json& item) { return string_member(item, "translatedText"); });
      });
}

Result<std::string> translate_papago(std::string_view text, http::Client& client) {
  constexpr std::string_view kForm = "Papago key must be \"clientId:clientSecret\"";
  auto stored = read_key(
      "papago", "Papago key not set (Settings \u25B8 Media, \"clientId:clientSecret\")", kForm);
  if (!stored.ok()) return stored.error();
  auto pair = split_key_pair(*stored);
  // A key that split_key_pair cannot split is reported with the same "clientId:clientSecret" text.
  if (!pair) return CommandError::other(std::string(kForm));

  std::string base = endpoint_base("papago", "https://naveropenapi.apigw.ntruss.com");
  // The two halves of the stored pair become the two API-key headers, sent with both requests of
  // each chunk.
  std::vector<http::Header> headers = {{"X-NCP-APIGW-API-KEY-ID", pair->id},
                                       {"X-NCP-APIGW-API-KEY", pair->secret}};
  return translate_chunks(
      text, kPapagoChunkLimit, [&](std::string_view chunk) -> Result<std::string> {
        std::pair<std::string_view, std::string_view> query[] = {{"query", chunk}};
        // Each chunk costs two requests: a language detection, then the translation from the
        // detected code.
        auto detected = post_for_json(
            client, http::Request::post(base + "/langs/v1/dect", headers, form_body(query)),
            "Papago detect HTTP ");
        if (!detected.ok()) return detected.error();
        // Without a readable langCode, the source is taken as "en".
        std::string source = "en";
        if (detected->is_object()) {
          auto code = detected->find("langCode");
          if (code != detected->end() && code->is_string()) source = code->get<std::string>();
        }
        // A chunk detected as "ko", or reported as "unk", is returned as it came, with no
        // translation request.
        if (source == "ko" || source == "unk") return std::string(chunk);

        std::pair<std::string_view, std::string_view> fields[] = {
            {"source", source}, {"target", "ko"}, {"text", chunk}};
        auto reply = post_for_json(
            client, http::Request::post(base + "/nmt/v1/translation", headers, form_body(fields)),
            "Papago HTTP ");
        if (!reply.ok()) return reply.error();
        // A reply without message.result gives an empty translation rather than an error.
        if (!reply->is_object()) return std::string();
        auto message = reply->find("message");
        if (message == reply->end() || !message->is_object()) return std::string();
        auto result = message->find("result");
        if (result == message->end()) return std::string();
        return string_member(*result, "translatedText");
      });
}

Result<std::string> translate_libre(std::string_view text, http::Client& client,
                                    const std::optional<std::string>& instance_url) {
  std::string_view base = instance_url ? trim_unicode_space(*instance_url) : std::string_view();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return CommandError::other(missing_key("LibreTranslate instance URL"));

  auto stored = read_secret("libretranslate");
  if (!stored.ok()) return stored.error();
  // The key is optional: when none is stored, the requests carry no api_key field.
  std::optional<std::string> key = *stored;
  if (key && has_control_char(trim_unicode_space(*key))) {
    return CommandError::other(invalid_key("libretranslate"));
  }

  std::string url = std::string(base) + "/translate";
  // Whole chunks of up to kLibreChunkLimit are sent, one request each, with the source language
  // left to the instance's detection.
  return translate_chunks(
      text, kLibreChunkLimit, [&](std::string_view chunk) -> Result<std::string> {
        json body = {{"format", "text"}, {"q", chunk}, {"source", "auto"}, {"target", "ko"}};
        if (key) body["api_key"] = *key;
        auto reply = post_for_json(
            client,
            http::Request::post(url, {{"Content-Type", "application/json"}}, dump_json(body)),
            "LibreTranslate HTTP ");
        if (!reply.ok()) return reply.error();
        // The reply's translatedText, as string_member reads it, is the chunk's translation.
        return string_member(*reply, "translatedText");
      });
}

}  // namespace kvl::lyrics
