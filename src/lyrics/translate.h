// `translate_text`: one text into Korean with one named service. The page's translation
// engine decides the order of services and caches; this side keeps nothing between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/result.h"

namespace kvl::lyrics {

// Picks the translator by provider id, compared byte for byte; an unknown id takes the free
// path (Google's web endpoint).
Result<std::string> translate_lyrics(std::string_view text, std::string_view provider,
                                     const std::optional<std::string>& instance_url,
                                     const std::optional<std::string>& region);

}  // namespace kvl::lyrics

namespace kvl {
void register_translation_commands(Dispatcher& dispatcher);
}  // namespace kvl
