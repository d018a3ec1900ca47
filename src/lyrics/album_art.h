// Album art: a cover picture for an artist and title from iTunes, Deezer, MusicBrainz with the
// Cover Art Archive, or Discogs, tried in the caller's order. Failures of a service only mean
// that it gives no picture.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/http_client.h"

namespace kvl::lyrics {

// One request's limit, and the whole lookup's: a cover that comes later than this would show
// for a song long since changed.
inline constexpr std::chrono::milliseconds kArtRequestLimit{20000};
inline constexpr std::chrono::milliseconds kArtLookupLimit{30000};

// Pictures bigger than this count as none.
inline constexpr std::size_t kMaxPictureBytes = 15 * 1024 * 1024;

// The iTunes artwork size token for a wanted edge: "1000x1000bb", the edge kept in 100..1500.
std::string itunes_size_token(uint32_t size);

// JPEG, PNG, GIF or WebP by their first bytes; error pages and empty bodies are not.
bool looks_like_image(std::string_view bytes);

// The MusicBrainz release query; quotes and backslashes in the names are escaped so a title
// cannot end its phrase early.
std::string musicbrainz_query(std::string_view artist, std::string_view title);

// The picture at `url`, or "" when it cannot be had or is no image.
std::string fetch_image(http::Client& client, const std::string& url);

// The first picture the sources give, in `order` (empty: iTunes, Deezer, Cover Art Archive);
// "" when none does, or when `limit` has passed.
std::string album_art_lookup(std::string_view artist, std::string_view title, uint32_t size,
                             const std::vector<std::string>& order,
                             std::chrono::milliseconds limit = kArtLookupLimit);

// iTunes cover addresses at the wanted edge, at most `max`, compilations left out.
std::vector<std::string> album_art_urls(std::string_view artist, std::string_view title,
                                        uint32_t size, uint64_t max);

}  // namespace kvl::lyrics

namespace kvl {
void register_art_commands(Dispatcher& dispatcher);
}  // namespace kvl
