#include "youtube/records.h"

namespace kvl::youtube {

ordered_json write_video_page(const std::vector<VideoItem>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

void to_json(ordered_json& j, const VideoItem& v) {
  j = ordered_json::object();
  j["videoId"] = v.videoId;
  j["title"] = v.title;
  j["channel"] = v.channel;
  j["channelThumb"] = v.channelThumb;
  j["thumb"] = v.thumb;
  j["published"] = v.published;
  j["views"] = v.views;
  j["length"] = v.length;
}

void to_json(ordered_json& j, const VideoPage& v) {
  j = ordered_json::object();
  j["items"] = write_video_page(v.items);
  j["nextPageToken"] = v.nextPageToken;
}

void to_json(ordered_json& j, const PlaylistVideoPage& v) {
  j = ordered_json::object();
  j["items"] = write_video_page(v.items);
  j["nextPageToken"] = v.nextPageToken;
  j["title"] = v.title;
}

void to_json(ordered_json& j, const PlaylistResult& v) {
  j = ordered_json::object();
  j["listId"] = v.listId;
  j["title"] = v.title;
  j["channel"] = v.channel;
  j["thumb"] = v.thumb;
  j["videoCount"] = v.videoCount;
  j["updated"] = v.updated;
}

void to_json(ordered_json& j, const PlaylistPage& v) {
  j = ordered_json::object();
  j["items"] = ordered_json::array();
  for (const auto& item : v.items) j["items"].push_back(item);
  j["nextPageToken"] = v.nextPageToken;
}

void to_json(ordered_json& j, const VideoMeta& v) {
  j = ordered_json::object();
  j["published"] = v.published;
  j["views"] = v.views;
  j["description"] = v.description;
  j["title"] = v.title;
  j["channel"] = v.channel;
  j["thumb"] = v.thumb;
  j["likes"] = v.likes;
  j["length"] = v.length;
}

void to_json(ordered_json& j, const PlaylistMeta& v) {
  j = ordered_json::object();
  j["channel"] = v.channel;
  j["channelAvatar"] = v.channelAvatar;
  j["videoCount"] = v.videoCount;
  j["viewCount"] = v.viewCount;
  j["updated"] = v.updated;
}

void to_json(ordered_json& j, const CommentItem& v) {
  j = ordered_json::object();
  j["author"] = v.author;
  j["authorThumb"] = v.authorThumb;
  j["text"] = v.text;
  j["likes"] = v.likes;
  j["published"] = v.published;
  j["replyCount"] = v.replyCount;
  j["replyToken"] = v.replyToken;
  j["commentId"] = v.commentId;
}

void to_json(ordered_json& j, const CommentPage& v) {
  j = ordered_json::object();
  j["items"] = ordered_json::array();
  for (const auto& item : v.items) j["items"].push_back(item);
  j["nextPageToken"] = v.nextPageToken;
  j["disabled"] = v.disabled;
  j["total"] = v.total;
}

std::string write_comment_page(const CommentPage& page) {
  return dump_json(ordered_json(page));
}

}  // namespace kvl::youtube
