// A playlist's videos, page by page, and the facts its page header shows.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "youtube/page_doc.h"
#include "youtube/records.h"

namespace kvl::youtube {

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds duration);

// The first page comes from the playlist's web page (up to three tries while its embedded
// JSON is missing), later pages from the browse endpoint.
Result<PlaylistVideoPage> yt_playlist_items(std::string_view list_id, std::string_view page_token,
                                            const Sleeper& sleep = sleep_for);
Result<PlaylistMeta> yt_playlist_meta(std::string_view list_id);

// Appends one item per qualifying `playlistVideoRenderer` or video `lockupViewModel`.
void parse_playlist_video(const json& value, std::vector<VideoItem>& items);
void parse_playlist_video(PageValue value, std::vector<VideoItem>& items);
// The video a mix list ("RD…") was seeded from.
std::optional<std::string> mix_seed_video_id(std::string_view list_id);
// The title of the first page's `ytInitialData`.
std::string playlist_title(const json& initial_data);
std::string playlist_title(PageValue initial_data);
// The header facts of a playlist page's `ytInitialData`.
PlaylistMeta read_playlist_meta(const json& initial_data);
PlaylistMeta read_playlist_meta(PageValue initial_data);

}  // namespace kvl::youtube
