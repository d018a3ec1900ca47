#include "youtube/search.h"

#include "lib/text.h"
#include "youtube/page_json.h"
#include "youtube/request.h"

namespace kvl::youtube {
namespace {

VideoItem video_from_renderer(const json& r) {
  VideoItem item;
  item.videoId = string_or_empty(member(&r, "videoId"));
  item.title = text_of(member(&r, "title"));
  item.channel = text_of(member(&r, "ownerText"));
  if (item.channel.empty()) item.channel = text_of(member(&r, "longBylineText"));
  item.channelThumb =
      last_url(path(&r, {"channelThumbnailSupportedRenderers", "channelThumbnailWithLinkRenderer",
                         "thumbnail", "thumbnails"}));
  item.thumb = last_url(path(&r, {"thumbnail", "thumbnails"}));
  item.published = text_of(member(&r, "publishedTimeText"));
  item.views = text_of(member(&r, "viewCountText"));
  if (item.views.empty()) item.views = text_of(member(&r, "shortViewCountText"));
  std::string length = text_of(member(&r, "lengthText"));
  std::string_view trimmed = trim_space(length);
  if (parse_duration(trimmed)) item.length = std::string(trimmed);
  return item;
}

PlaylistResult playlist_from_renderer(const json& r) {
  PlaylistResult item;
  item.listId = string_or_empty(member(&r, "playlistId"));
  item.title = text_of(member(&r, "title"));
  item.channel = text_of(member(&r, "shortBylineText"));
  const json* groups = member(&r, "thumbnails");
  if (groups && groups->is_array() && !groups->empty()) {
    item.thumb = last_url(member(&groups->front(), "thumbnails"));
  }
  if (item.thumb.empty()) item.thumb = last_url(path(&r, {"thumbnail", "thumbnails"}));
  item.videoCount = text_of(member(&r, "videoCountText"));
  if (item.videoCount.empty()) {
    if (const json* count = member(&r, "videoCount"); count && count->is_string()) {
      item.videoCount = count->get<std::string>() + " videos";
    }
  }
  return item;
}

bool is_playlist_lockup(const json& l) {
  const json* type = member(&l, "contentType");
  const json* id = member(&l, "contentId");
  return type && type->is_string() &&
         type->get_ref<const std::string&>().find("PLAYLIST") != std::string::npos && id &&
         id->is_string() && !id->get_ref<const std::string&>().empty() &&
         member(&l, "contentImage");
}

const json* first_element(const json* array) {
  return array && array->is_array() && !array->empty() ? &array->front() : nullptr;
}

PlaylistResult playlist_from_lockup(const json& l) {
  PlaylistResult item;
  item.listId = string_or_empty(member(&l, "contentId"));
  const json* meta = path(&l, {"metadata", "lockupMetadataViewModel"});
  item.title = string_or_empty(path(meta, {"title", "content"}));
  const json* row =
      first_element(path(meta, {"metadata", "contentMetadataViewModel", "metadataRows"}));
  const json* part = first_element(member(row, "metadataParts"));
  item.channel = string_or_empty(path(part, {"text", "content"}));
  const json* image = member(&l, "contentImage");
  item.thumb = last_source_url(*image).value_or("");
  item.videoCount = find_string(*image, "text").value_or("");
  if (meta) {
    for (const auto& text : collect_texts(*meta)) {
      if (text.starts_with("Updated") || text.find(" ago") != std::string::npos) {
        item.updated = text;
        break;
      }
    }
  }
  return item;
}

// The JSON the first page embeds, or the search endpoint's answer for a later page.
Result<json> search_root(std::string_view query, std::string_view page_token,
                         std::string_view filter, std::string_view parse_failure) {
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  if (!page_token.empty()) return web_api_post(*client, "search", "continuation", page_token);
  auto page = fetch_youtube_page(
      *client, "/results?search_query=" + percent_encode(query) + std::string(filter) + "&hl=en");
  if (!page.ok()) return page.error();
  auto root = extract_initial_json(*page, "ytInitialData");
  if (!root) return CommandError::other(std::string(parse_failure));
  return std::move(*root);
}

}  // namespace

void parse_video_renderer(const json& value, std::vector<VideoItem>& items) {
  walk_json(value, {"videoRenderer"}, [&](const json& node) {
    const json* r = member(&node, "videoRenderer");
    if (r && r->is_object()) {
      if (const json* id = member(r, "videoId"); id && id->is_string()) {
        items.push_back(video_from_renderer(*r));
      }
    }
    return true;
  });
}

void parse_playlist_result(const json& value, std::vector<PlaylistResult>& items) {
  walk_json(value, {"lockupViewModel", "playlistRenderer"}, [&](const json& node) {
    const json* r = member(&node, "playlistRenderer");
    if (r && r->is_object()) {
      if (const json* id = member(r, "playlistId"); id && id->is_string()) {
        items.push_back(playlist_from_renderer(*r));
      }
    }
    const json* l = member(&node, "lockupViewModel");
    if (l && l->is_object() && is_playlist_lockup(*l)) items.push_back(playlist_from_lockup(*l));
    return true;
  });
}

Result<VideoPage> yt_search(std::string_view query, std::string_view page_token) {
  auto root = search_root(trim_space(query), trim_space(page_token), "",
                          "YouTube: could not parse results page");
  if (!root.ok()) return root.error();
  VideoPage page;
  parse_video_renderer(*root, page.items);
  page.nextPageToken = pick_next_token(*root);
  return page;
}

Result<PlaylistPage> yt_search_playlists(std::string_view query, std::string_view page_token) {
  auto root = search_root(trim_space(query), trim_space(page_token), "&sp=EgIQAw%3D%3D",
                          "YouTube: could not parse playlist results");
  if (!root.ok()) return root.error();
  PlaylistPage page;
  parse_playlist_result(*root, page.items);
  page.nextPageToken = pick_next_token(*root);
  return page;
}

}  // namespace kvl::youtube
