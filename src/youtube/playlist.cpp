#include "youtube/playlist.h"

#include <limits>
#include <thread>

#include "lib/endpoints.h"
#include "lib/text.h"
#include "youtube/page_json.h"
#include "youtube/request.h"

namespace kvl::youtube {
namespace {

using namespace std::chrono_literals;

constexpr int kPageAttempts = 3;
constexpr auto kRetryStep = 700ms;

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string two_digits(uint64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string clock_text(uint64_t seconds) {
  if (seconds >= 3600) {
    return std::to_string(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
           two_digits(seconds % 60);
  }
  return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60);
}

VideoItem video_from_playlist_renderer(const json& r) {
  VideoItem item;
  item.videoId = string_or_empty(member(&r, "videoId"));
  item.title = text_of(member(&r, "title"));
  item.channel = text_of(member(&r, "shortBylineText"));
  item.thumb = last_url(path(&r, {"thumbnail", "thumbnails"}));
  std::string length = text_of(member(&r, "lengthText"));
  std::string_view trimmed = trim_space(length);
  if (parse_duration(trimmed)) {
    item.length = std::string(trimmed);
  } else if (const json* seconds = member(&r, "lengthSeconds"); seconds && seconds->is_string()) {
    auto s = parse_unsigned(seconds->get_ref<const std::string&>());
    if (s && *s > 0) item.length = clock_text(*s);
  }
  return item;
}

bool contains(const json* value, std::string_view needle) {
  return value && value->is_string() &&
         value->get_ref<const std::string&>().find(needle) != std::string::npos;
}

bool non_empty_string(const json* value) {
  return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

VideoItem video_from_lockup(const json& l) {
  VideoItem item;
  item.videoId = string_or_empty(member(&l, "contentId"));
  const json* meta = path(&l, {"metadata", "lockupMetadataViewModel"});
  std::vector<std::string> texts = meta ? collect_texts(*meta) : std::vector<std::string>{};
  item.title = string_or_empty(path(meta, {"title", "content"}));
  if (!texts.empty()) item.channel = texts.front();
  for (const auto& t : texts) {
    if (t.find(" ago") != std::string::npos) {
      item.published = t;
      break;
    }
  }
  for (const auto& t : texts) {
    if (lower_ascii(t).find("view") != std::string::npos) {
      item.views = t;
      break;
    }
  }
  if (const json* image = member(&l, "contentImage")) {
    item.thumb = last_source_url(*image).value_or("");
    item.length = badge_text(*image);
  }
  return item;
}

// Fetches the playlist's web page and cuts out its `ytInitialData`, trying up to three times:
// YouTube now and then answers a page without it.
Result<json> playlist_initial_data(http::Client& client, std::string_view list_id, int attempts,
                                   const Sleeper& sleep) {
  std::string path_and_query = "/playlist?list=" + percent_encode(list_id) + "&hl=en";
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) sleep(kRetryStep * attempt);
    auto page = fetch_youtube_page(client, path_and_query);
    if (!page.ok()) return page.error();
    if (auto data = extract_initial_json(*page, "ytInitialData")) return std::move(*data);
  }
  return CommandError::other("YouTube: could not parse playlist page");
}

bool has_ascii_digit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

}  // namespace

void sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void parse_playlist_video(const json& value, std::vector<VideoItem>& items) {
  walk_json(value, {"lockupViewModel", "playlistVideoRenderer"}, [&](const json& node) {
    const json* r = member(&node, "playlistVideoRenderer");
    if (r && r->is_object() && non_empty_string(member(r, "videoId"))) {
      items.push_back(video_from_playlist_renderer(*r));
    }
    const json* l = member(&node, "lockupViewModel");
    if (l && l->is_object() && contains(member(l, "contentType"), "VIDEO") &&
        non_empty_string(member(l, "contentId"))) {
      items.push_back(video_from_lockup(*l));
    }
    return true;
  });
}

std::optional<std::string> mix_seed_video_id(std::string_view list_id) {
  if (!list_id.starts_with("RD")) return std::nullopt;
  auto seed = [](std::string_view s) {
    for (char c : s) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return false;
    }
    return true;
  };
  for (std::string_view prefix : {"RD", "RDAMVM", "RDMM", "RDEM"}) {
    if (list_id.size() == prefix.size() + 11 && list_id.starts_with(prefix)) {
      std::string_view id = list_id.substr(prefix.size());
      if (seed(id)) return std::string(id);
    }
  }
  return std::nullopt;
}

std::string playlist_title(const json& data) {
  if (!data.is_object() || data.empty()) return {};
  if (const json* header = path(&data, {"header", "playlistHeaderRenderer"})) {
    std::string title = text_of(member(header, "title"));
    if (!title.empty()) return title;
  }
  if (const json* title = path(&data, {"metadata", "playlistMetadataRenderer", "title"});
      title && title->is_string()) {
    return title->get<std::string>();
  }
  return string_or_empty(path(&data, {"microformat", "microformatDataRenderer", "title"}));
}

PlaylistMeta read_playlist_meta(const json& data) {
  PlaylistMeta meta;
  const json* header = find_key(data, "pageHeaderViewModel");
  if (!header) header = &data;

  for (const std::string& t : collect_texts(*header)) {
    std::string lower = lower_ascii(t);
    if (meta.videoCount.empty() && lower.find("video") != std::string::npos && has_ascii_digit(t)) {
      meta.videoCount = t;
    } else if (meta.viewCount.empty() && lower.find("view") != std::string::npos &&
               has_ascii_digit(t)) {
      meta.viewCount = t;
    } else if (meta.updated.empty() &&
               (t.starts_with("Updated") || lower.find(" ago") != std::string::npos)) {
      meta.updated = t;
    } else if (meta.channel.empty() && t.starts_with("by ")) {
      meta.channel = t.substr(3);
    }
  }

  if (const json* stats = find_key(data, "stats"); stats && stats->is_array()) {
    for (const json& e : *stats) {
      std::string t = text_of(&e);
      std::string lower = lower_ascii(t);
      std::string_view w = first_word(t);
      bool count_word = !w.empty() && w.find_first_not_of("0123456789,") == std::string_view::npos;
      if (lower.find("view") != std::string::npos && count_word) {
        meta.viewCount = t;
      } else if (lower.find("updated") != std::string::npos) {
        meta.updated = t;
      }
    }
  }

  if (const json* avatar = find_key(*header, "avatarViewModel")) {
    meta.channelAvatar = last_source_url(*avatar).value_or("");
  }
  return meta;
}

Result<PlaylistVideoPage> yt_playlist_items(std::string_view list_id, std::string_view page_token,
                                            const Sleeper& sleep) {
  list_id = trim_space(list_id);
  page_token = trim_space(page_token);
  auto client = shared_http_client();
  if (!client.ok()) return client.error();

  PlaylistVideoPage page;
  if (!page_token.empty()) {
    auto answer = web_api_post(*client, "browse", "continuation", page_token);
    if (!answer.ok()) return answer.error();
    parse_playlist_video(*answer, page.items);
    page.nextPageToken = pick_next_token(*answer);
    return page;
  }

  auto data = playlist_initial_data(*client, list_id, kPageAttempts, sleep);
  if (!data.ok()) return data.error();
  parse_playlist_video(*data, page.items);
  if (!page.items.empty()) {
    page.nextPageToken = pick_next_token(*data);
    page.title = playlist_title(*data);
    return page;
  }
  // Mix lists have no page of their own; answer the video they were seeded from.
  auto seed = mix_seed_video_id(list_id);
  if (!seed) {
    return CommandError::other(
        "YouTube: playlist is empty or unavailable (auto Radio/Mix lists can't be opened as a "
        "playlist)");
  }
  VideoItem item;
  item.videoId = *seed;
  item.thumb = endpoint_base("ytimg", "https://i.ytimg.com") + "/vi/" + *seed + "/hqdefault.jpg";
  page.items.push_back(std::move(item));
  return page;
}

Result<PlaylistMeta> yt_playlist_meta(std::string_view list_id) {
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  auto data = playlist_initial_data(*client, trim_space(list_id), 1, sleep_for);
  if (!data.ok()) return data.error();
  return read_playlist_meta(*data);
}

}  // namespace kvl::youtube
