// What the interface shows about one video, read from its watch page.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"
#include "youtube/records.h"

namespace kvl::youtube {

Result<VideoMeta> yt_video_meta(std::string_view video_id);

// The watch page's fields; never fails once the player response is found.
Result<VideoMeta> read_video_meta(std::string_view page);

// "2024-08-14…" -> "2024. 08. 14"; anything else unchanged.
std::string format_publish_date(std::string_view date);
// "1234567" -> "1,234,567"; anything but plain digits unchanged.
std::string group_thousands(std::string_view count);

}  // namespace kvl::youtube
