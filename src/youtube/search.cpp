#include "youtube/search.h"

#include "lib/text.h"
#include "youtube/page_json.h"
#include "youtube/request.h"

namespace kvl::youtube {
namespace {

template <class H>
VideoItem video_from_renderer(H r) {
  VideoItem item;
  item.videoId = string_or_empty(member(r, "videoId"));
  item.title = text_of(member(r, "title"));
  item.channel = text_of(member(r, "ownerText"));
  if (item.channel.empty()) item.channel = text_of(member(r, "longBylineText"));
  item.channelThumb =
      last_url(path(r, {"channelThumbnailSupportedRenderers", "channelThumbnailWithLinkRenderer",
                         "thumbnail", "thumbnails"}));
  item.thumb = last_url(path(r, {"thumbnail", "thumbnails"}));
  item.published = text_of(member(r, "publishedTimeText"));
  item.views = text_of(member(r, "viewCountText"));
  if (item.views.empty()) item.views = text_of(member(r, "shortViewCountText"));
  std::string length = text_of(member(r, "lengthText"));
  std::string_view trimmed = trim_space(length);
  if (parse_duration(trimmed)) item.length = std::string(trimmed);
  return item;
}

template <class H>
PlaylistResult playlist_from_renderer(H r) {
  PlaylistResult item;
  item.listId = string_or_empty(member(r, "playlistId"));
  item.title = text_of(member(r, "title"));
  item.channel = text_of(member(r, "shortBylineText"));
  if (H group = first_element(member(r, "thumbnails"))) {
    item.thumb = last_url(member(group, "thumbnails"));
  }
  if (item.thumb.empty()) item.thumb = last_url(path(r, {"thumbnail", "thumbnails"}));
  item.videoCount = text_of(member(r, "videoCountText"));
  if (item.videoCount.empty()) {
    if (H count = member(r, "videoCount"); is_string(count)) {
      item.videoCount = std::string(string_view_of(count)) + " videos";
    }
  }
  return item;
}

template <class H>
bool is_playlist_lockup(H l) {
  H type = member(l, "contentType");
  H id = member(l, "contentId");
  return is_string(type) && string_view_of(type).find("PLAYLIST") != std::string::npos &&
         is_string(id) && !string_view_of(id).empty() && member(l, "contentImage");
}

template <class H>
PlaylistResult playlist_from_lockup(H l) {
  PlaylistResult item;
  item.listId = string_or_empty(member(l, "contentId"));
  H meta = path(l, {"metadata", "lockupMetadataViewModel"});
  item.title = string_or_empty(path(meta, {"title", "content"}));
  H row = first_element(path(meta, {"metadata", "contentMetadataViewModel", "metadataRows"}));
  H part = first_element(member(row, "metadataParts"));
  item.channel = string_or_empty(path(part, {"text", "content"}));
  H image = member(l, "contentImage");
  item.thumb = last_source_url(value_of(image)).value_or("");
  item.videoCount = find_string(value_of(image), "text").value_or("");
  if (meta) {
    for (const auto& text : collect_texts(value_of(meta))) {
      if (text.starts_with("Updated") || text.find(" ago") != std::string::npos) {
        item.updated = text;
        break;
      }
    }
  }
  return item;
}

// The JSON the first page embeds, or the search endpoint's answer for a later page.
Result<PageDoc> search_root(std::string_view query, std::string_view page_token,
                         std::string_view filter, std::string_view parse_failure) {
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  if (!page_token.empty()) return web_api_post(*client, "search", "continuation", page_token);
  auto page = fetch_youtube_page(
      *client, "/results?search_query=" + percent_encode(query) + std::string(filter) + "&hl=en");
  if (!page.ok()) return page.error();
  auto root = extract_initial_page(*page, "ytInitialData");
  if (!root) return CommandError::other(std::string(parse_failure));
  return std::move(*root);
}

template <class H>
void parse_video_renderer_in(H value, std::vector<VideoItem>& items) {
  walk(value, {"videoRenderer"}, [&](H node) {
    H r = member(node, "videoRenderer");
    if (is_object(r) && is_string(member(r, "videoId"))) items.push_back(video_from_renderer(r));
    return true;
  });
}

template <class H>
void parse_playlist_result_in(H value, std::vector<PlaylistResult>& items) {
  walk(value, {"lockupViewModel", "playlistRenderer"}, [&](H node) {
    H r = member(node, "playlistRenderer");
    if (is_object(r) && is_string(member(r, "playlistId"))) {
      items.push_back(playlist_from_renderer(r));
    }
    H l = member(node, "lockupViewModel");
    if (is_object(l) && is_playlist_lockup(l)) items.push_back(playlist_from_lockup(l));
    return true;
  });
}

}  // namespace

void parse_video_renderer(const json& value, std::vector<VideoItem>& items) {
  parse_video_renderer_in(&value, items);
}
void parse_video_renderer(PageValue value, std::vector<VideoItem>& items) {
  parse_video_renderer_in(value, items);
}

void parse_playlist_result(const json& value, std::vector<PlaylistResult>& items) {
  parse_playlist_result_in(&value, items);
}
void parse_playlist_result(PageValue value, std::vector<PlaylistResult>& items) {
  parse_playlist_result_in(value, items);
}

Result<VideoPage> yt_search(std::string_view query, std::string_view page_token) {
  auto root = search_root(trim_space(query), trim_space(page_token), "",
                          "YouTube: could not parse results page");
  if (!root.ok()) return root.error();
  VideoPage page;
  parse_video_renderer(root->root(), page.items);
  page.nextPageToken = pick_next_token(root->root());
  return page;
}

Result<PlaylistPage> yt_search_playlists(std::string_view query, std::string_view page_token) {
  auto root = search_root(trim_space(query), trim_space(page_token), "&sp=EgIQAw%3D%3D",
                          "YouTube: could not parse playlist results");
  if (!root.ok()) return root.error();
  PlaylistPage page;
  parse_playlist_result(root->root(), page.items);
  page.nextPageToken = pick_next_token(root->root());
  return page;
}

}  // namespace kvl::youtube
