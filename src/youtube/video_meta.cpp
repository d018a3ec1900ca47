/*
 * Turns a video's watch page into display strings for a VideoMeta. yt_video_meta fetches the page
 * in English through the shared HTTP client and passes the text to read_video_meta.
 * read_video_meta cuts the ytInitialPlayerResponse JSON out of that text and reads each field from
 * videoDetails first, then from the microformat renderer. Dates become "Y. M. D", counts get
 * commas, the like count comes from a plain text search of the page, and the length is parsed as
 * seconds.
 */
#include "youtube/video_meta.h"

#include <limits>

#include "lib/text.h"
#include "youtube/page_json.h"
#include "youtube/request.h"

namespace kvl::youtube {
namespace {

// Keeps a value only when it is a string and otherwise returns an empty PageValue, so a field of
// the wrong type takes the same fallback branch in read_video_meta as a missing one.
PageValue string_at(PageValue value) {
  return is_string(value) ? value : PageValue();
}

// Searches the raw page text, not the parsed JSON, and the first marker wins: "1234" gives "1234",
// "1,234" gives "1", and a missing marker or a non-digit first character gives "".
std::string digits_after_like_marker(std::string_view page) {
  static constexpr std::string_view kMarker = "\"likeCount\":\"";
  size_t at = page.find(kMarker);
  if (at == std::string_view::npos) return {};
  size_t start = at + kMarker.size();
  size_t end = start;
  while (end < page.size() && page[end] >= '0' && page[end] <= '9') ++end;
  return std::string(page.substr(start, end - start));
}

// An unsigned 64-bit decimal with an optional leading "+"; 0 for anything else.
uint64_t parse_seconds(PageValue value) {
  if (!is_string(value)) return 0;
  std::string_view text = string_view_of(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // The check comes before the multiply, so the value never wraps: 18446744073709551615 is kept,
    // while 18446744073709551616 gives 0.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::string format_publish_date(std::string_view date) {
  std::string_view prefix = date;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut is made only when byte 10
  // starts a new character. For example, "2024-08-14T07:00:00-07:00" is searched as "2024-08-14",
  // and the dashes of its zone are ignored.
  if (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xC0) != 0x80) {
    prefix = date.substr(0, 10);
  }
  size_t first = prefix.find('-');
  if (first == std::string_view::npos) return std::string(date);
  size_t second = prefix.find('-', first + 1);
  if (second == std::string_view::npos || prefix.find('-', second + 1) != std::string_view::npos) {
    return std::string(date);
  }
  return std::string(prefix.substr(0, first)) + ". " +
         std::string(prefix.substr(first + 1, second - first - 1)) + ". " +
         std::string(prefix.substr(second + 1));
}

std::string group_thousands(std::string_view count) {
  if (count.empty()) return {};
  for (char c : count) {
    if (c < '0' || c > '9') return std::string(count);
  }
  std::string out;
  out.reserve(count.size() + count.size() / 3);
  for (size_t i = 0; i < count.size(); ++i) {
    // A comma goes before position i when the digits left from i are a multiple of three:
    // "1234567" gets commas before i=1 (six left) and i=4 (three left), and leading zeros stay, so
    // "0001" gives "0,001".
    if (i > 0 && (count.size() - i) % 3 == 0) out += ',';
    out += count[i];
  }
  return out;
}

Result<VideoMeta> read_video_meta(std::string_view page) {
  auto root = extract_initial_page(page, "ytInitialPlayerResponse");
  // Only a missing player response is an error; every other field falls back to an empty string or
  // to zero.
  if (!root) return CommandError::other("YouTube: could not parse watch page");
  PageValue details = member(root->root(), "videoDetails");
  PageValue micro = path(root->root(), {"microformat", "playerMicroformatRenderer"});

  VideoMeta meta;
  // A publishDate that exists but is not a string blocks the uploadDate fallback and leaves the
  // date empty.
  if (PageValue published = member(micro, "publishDate")) {
    if (is_string(published)) meta.published = format_publish_date(string_view_of(published));
  } else if (PageValue uploaded = string_at(member(micro, "uploadDate"))) {
    meta.published = format_publish_date(string_view_of(uploaded));
  }
  if (PageValue views = string_at(member(details, "viewCount"))) {
    meta.views = group_thousands(string_view_of(views));
  } else if (PageValue micro_views = string_at(member(micro, "viewCount"))) {
    meta.views = group_thousands(string_view_of(micro_views));
  }
  meta.description = string_or_empty(member(details, "shortDescription"));
  if (PageValue title = string_at(member(details, "title"))) {
    meta.title = string_view_of(title);
  } else if (PageValue micro_title = member(micro, "title")) {
    if (PageValue simple = string_at(member(micro_title, "simpleText"))) {
      meta.title = string_view_of(simple);
    } else if (PageValue run = first_element(member(micro_title, "runs"))) {
      meta.title = string_or_empty(member(run, "text"));
    }
  }
  meta.channel = string_or_empty(member(details, "author"));
  meta.thumb = last_url(path(details, {"thumbnail", "thumbnails"}));
  meta.likes = group_thousands(digits_after_like_marker(page));
  meta.length = parse_seconds(member(details, "lengthSeconds"));
  return meta;
}

Result<VideoMeta> yt_video_meta(std::string_view video_id) {
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  auto page =
      fetch_youtube_page(*client, "/watch?v=" + percent_encode(trim_space(video_id)) + "&hl=en");
  if (!page.ok()) return page.error();
  return read_video_meta(*page);
}

}  // namespace kvl::youtube
