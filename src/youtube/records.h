// What the YouTube commands answer. Members are written in their declared order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.h"

namespace kvl::youtube {

// One video of a list; every field is YouTube's display text, "" when absent.
struct VideoItem {
  std::string videoId, title, channel, channelThumb, thumb, published, views, length;
};

struct VideoPage {
  std::vector<VideoItem> items;
  std::string nextPageToken;
};

// A playlist's page of videos: a VideoPage with the list's title after the token.
struct PlaylistVideoPage {
  std::vector<VideoItem> items;
  std::string nextPageToken;
  std::string title;
};

struct PlaylistResult {
  std::string listId, title, channel, thumb, videoCount, updated;
};

struct PlaylistPage {
  std::vector<PlaylistResult> items;
  std::string nextPageToken;
};

struct VideoMeta {
  std::string published, views, description, title, channel, thumb, likes;
  uint64_t length = 0;  // seconds
};

struct PlaylistMeta {
  std::string channel, channelAvatar, videoCount, viewCount, updated;
};

struct CommentItem {
  std::string author, authorThumb, text, likes, published, replyCount, replyToken, commentId;
};

struct CommentPage {
  std::vector<CommentItem> items;
  std::string nextPageToken;
  bool disabled = false;
  std::string total;
};

// The `items` member of a video list answer.
ordered_json write_video_page(const std::vector<VideoItem>& items);

void to_json(ordered_json& j, const VideoItem& v);
void to_json(ordered_json& j, const VideoPage& v);
void to_json(ordered_json& j, const PlaylistVideoPage& v);
void to_json(ordered_json& j, const PlaylistResult& v);
void to_json(ordered_json& j, const PlaylistPage& v);
void to_json(ordered_json& j, const VideoMeta& v);
void to_json(ordered_json& j, const PlaylistMeta& v);
void to_json(ordered_json& j, const CommentItem& v);
void to_json(ordered_json& j, const CommentPage& v);

// The JSON text of a comment page.
std::string write_comment_page(const CommentPage& page);

}  // namespace kvl::youtube
