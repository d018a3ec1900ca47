// The translator routines behind `translate_text`, one per service, each answering the whole
// translated text or the first failure (never a partial answer).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/result.h"

namespace kvl::lyrics {

// Chunk limits of the chunked translators, in bytes of UTF-8.
inline constexpr size_t kFreeChunkLimit = 1500;
inline constexpr size_t kMyMemoryChunkLimit = 450;
inline constexpr size_t kPapagoChunkLimit = 4500;
inline constexpr size_t kLibreChunkLimit = 2500;
inline constexpr size_t kAmazonChunkLimit = 4000;

// Google's web endpoint, Lingva or MyMemory, with several requests in flight.
Result<std::string> translate_free(http::Multi& client, std::string_view provider,
                                   std::string_view text, size_t limit);

Result<std::string> translate_deepl(std::string_view text, http::Client& client);
Result<std::string> translate_microsoft(std::string_view text, http::Client& client,
                                        const std::optional<std::string>& region);
Result<std::string> translate_googlecloud(std::string_view text, http::Client& client);
Result<std::string> translate_papago(std::string_view text, http::Client& client);
Result<std::string> translate_libre(std::string_view text, http::Client& client,
                                    const std::optional<std::string>& instance_url);

using Clock = std::function<std::chrono::system_clock::time_point()>;
Result<std::string> translate_amazon(std::string_view text, http::Client& client,
                                     const std::optional<std::string>& region,
                                     const Clock& now = std::chrono::system_clock::now);

}  // namespace kvl::lyrics
