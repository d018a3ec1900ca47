// Video and playlist search: the results page first, the search endpoint for later pages.
#pragma once

#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "youtube/page_doc.h"
#include "youtube/records.h"

namespace kvl::youtube {

Result<VideoPage> yt_search(std::string_view query, std::string_view page_token);
Result<PlaylistPage> yt_search_playlists(std::string_view query, std::string_view page_token);

// Appends one item per `videoRenderer` (never looking inside one).
void parse_video_renderer(const json& value, std::vector<VideoItem>& items);
void parse_video_renderer(PageValue value, std::vector<VideoItem>& items);
// Appends one result per `playlistRenderer` and per playlist `lockupViewModel`.
void parse_playlist_result(const json& value, std::vector<PlaylistResult>& items);
void parse_playlist_result(PageValue value, std::vector<PlaylistResult>& items);

}  // namespace kvl::youtube
