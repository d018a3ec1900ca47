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

template <class H>
VideoItem video_from_playlist_renderer(H r) {
  VideoItem item;
  item.videoId = string_or_empty(member(r, "videoId"));
  item.title = text_of(member(r, "title"));
  item.channel = text_of(member(r, "shortBylineText"));
  item.thumb = last_url(path(r, {"thumbnail", "thumbnails"}));
  std::string length = text_of(member(r, "lengthText"));
  std::string_view trimmed = trim_space(length);
  if (parse_duration(trimmed)) {
    item.length = std::string(trimmed);
  } else if (H seconds = member(r, "lengthSeconds"); is_string(seconds)) {
    auto s = parse_unsigned(string_view_of(seconds));
    if (s && *s > 0) item.length = clock_text(*s);
  }
  return item;
}

template <class H>
bool contains(H value, std::string_view needle) {
  return is_string(value) && string_view_of(value).find(needle) != std::string::npos;
}

template <class H>
bool non_empty_string(H value) {
  return is_string(value) && !string_view_of(value).empty();
}

template <class H>
VideoItem video_from_lockup(H l) {
  VideoItem item;
  item.videoId = string_or_empty(member(l, "contentId"));
  H meta = path(l, {"metadata", "lockupMetadataViewModel"});
  std::vector<std::string> texts =
      meta ? collect_texts(value_of(meta)) : std::vector<std::string>{};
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
  if (H image = member(l, "contentImage")) {
    item.thumb = last_source_url(value_of(image)).value_or("");
    item.length = badge_text(value_of(image));
  }
  return item;
}

// Fetches the playlist's web page and cuts out its `ytInitialData`, trying up to three times:
// YouTube now and then answers a page without it.
Result<PageDoc> playlist_initial_data(http::Client& client, std::string_view list_id, int attempts,
                                   const Sleeper& sleep) {
  std::string path_and_query = "/playlist?list=" + percent_encode(list_id) + "&hl=en";
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) sleep(kRetryStep * attempt);
    auto page = fetch_youtube_page(client, path_and_query);
    if (!page.ok()) return page.error();
    if (auto data = extract_initial_page(*page, "ytInitialData")) return std::move(*data);
  }
  return CommandError::other("YouTube: could not parse playlist page");
}

bool has_ascii_digit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

template <class H>
void parse_playlist_video_in(H value, std::vector<VideoItem>& items) {
  walk(value, {"lockupViewModel", "playlistVideoRenderer"}, [&](H node) {
    H r = member(node, "playlistVideoRenderer");
    if (is_object(r) && non_empty_string(member(r, "videoId"))) {
      items.push_back(video_from_playlist_renderer(r));
    }
    H l = member(node, "lockupViewModel");
    if (is_object(l) && contains(member(l, "contentType"), "VIDEO") &&
        non_empty_string(member(l, "contentId"))) {
      items.push_back(video_from_lockup(l));
    }
    return true;
  });
}

template <class H>
std::string playlist_title_in(H data) {
  if (!is_object(data) || is_empty_object(data)) return {};
  if (H header = path(data, {"header", "playlistHeaderRenderer"})) {
    std::string title = text_of(member(header, "title"));
    if (!title.empty()) return title;
  }
  if (H title = path(data, {"metadata", "playlistMetadataRenderer", "title"}); is_string(title)) {
    return std::string(string_view_of(title));
  }
  return string_or_empty(path(data, {"microformat", "microformatDataRenderer", "title"}));
}

template <class H>
PlaylistMeta read_playlist_meta_in(H data) {
  PlaylistMeta meta;
  H header = find_key(value_of(data), "pageHeaderViewModel");
  if (!header) header = data;

  for (const std::string& t : collect_texts(value_of(header))) {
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

  for_each_element(find_key(value_of(data), "stats"), [&](H e) {
    std::string t = text_of(e);
    std::string lower = lower_ascii(t);
    std::string_view w = first_word(t);
    bool count_word = !w.empty() && w.find_first_not_of("0123456789,") == std::string_view::npos;
    if (lower.find("view") != std::string::npos && count_word) {
      meta.viewCount = t;
    } else if (lower.find("updated") != std::string::npos) {
      meta.updated = t;
    }
  });

  if (H avatar = find_key(value_of(header), "avatarViewModel")) {
    meta.channelAvatar = last_source_url(value_of(avatar)).value_or("");
  }
  return meta;
}

}  // namespace

void sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void parse_playlist_video(const json& value, std::vector<VideoItem>& items) {
  parse_playlist_video_in(&value, items);
}
void parse_playlist_video(PageValue value, std::vector<VideoItem>& items) {
  parse_playlist_video_in(value, items);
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

std::string playlist_title(const json& initial_data) {
  return playlist_title_in(&initial_data);
}
std::string playlist_title(PageValue initial_data) {
  return playlist_title_in(initial_data);
}

PlaylistMeta read_playlist_meta(const json& initial_data) {
  return read_playlist_meta_in(&initial_data);
}
PlaylistMeta read_playlist_meta(PageValue initial_data) {
  return read_playlist_meta_in(initial_data);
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
    parse_playlist_video(answer->root(), page.items);
    page.nextPageToken = pick_next_token(answer->root());
    return page;
  }

  auto data = playlist_initial_data(*client, list_id, kPageAttempts, sleep);
  if (!data.ok()) return data.error();
  parse_playlist_video(data->root(), page.items);
  if (!page.items.empty()) {
    page.nextPageToken = pick_next_token(data->root());
    page.title = playlist_title(data->root());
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
  return read_playlist_meta(data->root());
}

}  // namespace kvl::youtube
