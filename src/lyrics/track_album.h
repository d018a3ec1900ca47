// The album a track belongs to, with its year, from the iTunes Search API. Best effort: every
// failure is "no album".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"

namespace kvl::lyrics {

struct AlbumInfo {
  std::string album;
  std::string year;
};
void to_json(ordered_json& j, const AlbumInfo& a);

std::string clean_album_name(std::string_view name);
std::optional<AlbumInfo> track_album(std::string_view artist, std::string_view title);

}  // namespace kvl::lyrics

namespace kvl {
void register_track_album_command(Dispatcher& dispatcher);
}  // namespace kvl
