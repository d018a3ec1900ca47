// JSON conventions: outside data is read as `json` (members kept in ascending byte order of
// their keys, so walks are deterministic); records we write use `ordered_json` so their
// members keep the declared order. Writing never throws on invalid UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kvl {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Serialises compactly; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const json& value);
std::string dump_json(const ordered_json& value);

// Parses without throwing; nullopt for malformed text.
std::optional<json> parse_json(std::string_view text);

}  // namespace kvl
