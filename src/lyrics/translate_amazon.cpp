// Amazon Translate's TranslateText over its JSON 1.1 protocol, each request signed by hand.
#include <algorithm>

#include "lib/endpoints.h"
#include "lib/unicode_trim.h"
#include "lyrics/keyed_request.h"
#include "lyrics/sigv4.h"
#include "lyrics/translators.h"

namespace kvl::lyrics {
namespace {

constexpr std::string_view kTarget = "AWSShineFrontendService_20170701.TranslateText";
constexpr std::string_view kContentType = "application/x-amz-json-1.1";

// The region becomes part of a host name, so only what region names are made of gets through.
Result<std::string> amazon_region(const std::optional<std::string>& argument) {
  // A missing region and one that is blank after trimming both fail with the same settings hint.
  std::string region(trim_unicode_space(argument.value_or("")));
  if (region.empty()) {
    return CommandError::other(
        "Amazon Translate region not set (Settings \u25B8 Media, e.g. us-east-1)");
  }
  // Only lowercase ASCII letters, digits and hyphens pass: "us-east-1" is accepted, while
  // "US-East-1" or "us east 1" is rejected.
  bool plain = std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) return CommandError::other("invalid characters in region");
  return region;
}

Result<int64_t> unix_time_since_epoch(std::chrono::system_clock::time_point now) {
  // A time before the epoch is refused rather than converted. Later times keep whole seconds, with
  // the fraction truncated by duration_cast.
  if (now.time_since_epoch().count() < 0) {
    return CommandError::other("clock error: the system clock is set before 1970");
  }
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

}  // namespace

Result<std::string> translate_amazon(std::string_view text, http::Client& client,
                                     const std::optional<std::string>& region_arg,
                                     const Clock& now) {
  constexpr std::string_view kForm = "Amazon key must be \"accessKey:secretKey\"";
  auto stored = read_key(
      "amazon", "Amazon Translate key not set (Settings \u25B8 Media, \"accessKey:secretKey\")",
      kForm);
  if (!stored.ok()) return stored.error();
  auto pair = split_key_pair(*stored);
  // A stored key that split_key_pair cannot split fails with the same "accessKey:secretKey" text
  // that read_key uses for a malformed key.
  if (!pair) return CommandError::other(std::string(kForm));
  auto region = amazon_region(region_arg);
  if (!region.ok()) return region.error();

  // An override replaces the regional host for every region; the signed host follows it.
  std::string base =
      endpoint_base("amazon-translate", "https://translate." + *region + ".amazonaws.com");
  std::string host = base.substr(base.find("://") == std::string::npos ? 0 : base.find("://") + 3);
  host = host.substr(0, host.find('/'));

  auto seconds = unix_time_since_epoch(now());
  if (!seconds.ok()) return seconds.error();
  // The timestamp is taken once, so every chunk of this call is signed with the same date.
  std::string date = amz_date(civil_from_unix(*seconds));

  return translate_chunks(
      text, kAmazonChunkLimit, [&](std::string_view chunk) -> Result<std::string> {
        json request = {
            {"SourceLanguageCode", "auto"}, {"TargetLanguageCode", "ko"}, {"Text", chunk}};
        std::string body = dump_json(request);
        // The signature covers the exact body bytes, so it is computed before the body is moved
        // into the request.
        SignedRequest signature =
            sign_translate_request(pair->id, pair->secret, *region, host, date, body);
        auto reply = post_for_json(client,
                                   http::Request::post(base + "/",
                                                       {{"Content-Type", std::string(kContentType)},
                                                        {"X-Amz-Target", std::string(kTarget)},
                                                        {"X-Amz-Date", signature.amz_date},
                                                        {"Authorization", signature.authorization}},
                                                       std::move(body)),
                                   "Amazon Translate HTTP ");
        if (!reply.ok()) return reply.error();
        // Each chunk's answer is its TranslatedText member as string_member reads it; any earlier
        // failure returns that chunk's error to translate_chunks.
        return string_member(*reply, "TranslatedText");
      });
}

}  // namespace kvl::lyrics
