#include "youtube/comments.h"

#include <unordered_set>

#include "youtube/page_json.h"
#include "youtube/request.h"

namespace kvl::youtube {
namespace {

// Reads a page of comments or replies from one "next" answer.
CommentPage read_comment_page(const json& answer, bool with_reply_tokens, bool first_page) {
  CommentPage page;
  ReplyTokens replies;
  if (with_reply_tokens) parse_comment_threads(answer, replies);
  parse_comment_entities(answer, replies, page.items);
  if (page.items.empty()) parse_comment_renderers(answer, page.items);
  page.nextPageToken = pick_next_token(answer, comment_sort_tokens(answer));
  if (first_page) page.total = comments_total(answer).value_or("");
  return page;
}

}  // namespace

std::optional<std::string> find_comment_section(const json& answer) {
  std::optional<std::string> found;
  walk_json(answer, {}, [&](const json& node) {
    const json* section = member(&node, "itemSectionRenderer");
    if (section && section->is_object()) {
      const json* id = member(section, "sectionIdentifier");
      if (id && id->is_string() &&
          id->get_ref<const std::string&>().find("comment") != std::string::npos) {
        auto tokens = collect_continuations(*section);
        if (!tokens.empty()) found = tokens.front();
      }
    }
    return !found;
  });
  return found;
}

std::vector<std::string> comment_sort_tokens(const json& answer) {
  std::vector<std::string> tokens;
  walk_json(answer, {}, [&](const json& node) {
    const json* menu = member(&node, "sortFilterSubMenuRenderer");
    if (menu && menu->is_object()) {
      const json* entries = member(menu, "subMenuItems");
      if (entries && entries->is_array()) {
        for (const json& entry : *entries) {
          const json* token = path(&entry, {"serviceEndpoint", "continuationCommand", "token"});
          if (token && token->is_string()) tokens.push_back(token->get<std::string>());
        }
      }
    }
    return true;
  });
  return tokens;
}

void parse_comment_threads(const json& answer, ReplyTokens& replies) {
  walk_json(answer, {}, [&](const json& node) {
    const json* thread = member(&node, "commentThreadRenderer");
    if (thread && thread->is_object()) {
      auto id = find_string(*thread, "commentId");
      const json* reply_section = member(thread, "replies");
      if (id && reply_section) {
        auto tokens = collect_continuations(*reply_section);
        if (!tokens.empty()) replies.try_emplace(*id, tokens.front());
      }
    }
    return true;
  });
}

void parse_comment_entities(const json& answer, const ReplyTokens& replies,
                            std::vector<CommentItem>& items) {
  const json* mutations = path(&answer, {"frameworkUpdates", "entityBatchUpdate", "mutations"});
  if (!mutations || !mutations->is_array()) return;
  for (const json& mutation : *mutations) {
    const json* p = path(&mutation, {"payload", "commentEntityPayload"});
    if (!p || !p->is_object()) continue;
    CommentItem item;
    item.author = string_or_empty(path(p, {"author", "displayName"}));
    item.authorThumb = string_or_empty(path(p, {"author", "avatarThumbnailUrl"}));
    item.text = string_or_empty(path(p, {"properties", "content", "content"}));
    const json* toolbar = member(p, "toolbar");
    if (const json* not_liked = member(toolbar, "likeCountNotliked")) {
      item.likes = string_or_empty(not_liked);
    } else {
      item.likes = string_or_empty(member(toolbar, "likeCountLiked"));
    }
    item.published = string_or_empty(path(p, {"properties", "publishedTime"}));
    item.replyCount = string_or_empty(member(toolbar, "replyCount"));
    item.commentId = string_or_empty(path(p, {"properties", "commentId"}));
    if (auto it = replies.find(item.commentId); it != replies.end()) item.replyToken = it->second;
    if (!item.author.empty() || !item.text.empty()) items.push_back(std::move(item));
  }
}

void parse_comment_renderers(const json& answer, std::vector<CommentItem>& items) {
  // A thread's renderer is met again inside the thread; it gives one item only.
  std::unordered_set<const json*> taken;
  walk_json(answer, {}, [&](const json& node) {
    const json* c = path(&node, {"commentThreadRenderer", "comment", "commentRenderer"});
    if (!c) c = member(&node, "commentRenderer");
    if (!c || !taken.insert(c).second) return true;
    CommentItem item;
    item.author = text_of(member(c, "authorText"));
    item.authorThumb = last_url(path(c, {"authorThumbnail", "thumbnails"}));
    item.text = text_of(member(c, "contentText"));
    item.likes = text_of(member(c, "voteCount"));
    item.published = text_of(member(c, "publishedTimeText"));
    item.commentId = string_or_empty(member(c, "commentId"));
    if (!item.author.empty() || !item.text.empty()) items.push_back(std::move(item));
    return true;
  });
}

std::optional<std::string> comments_total(const json& answer) {
  const json* header = find_key(answer, "commentsHeaderRenderer");
  if (!header) return std::nullopt;
  const json* count = member(header, "countText");
  std::string text;
  if (const json* simple = member(count, "simpleText"); simple && simple->is_string()) {
    text = simple->get<std::string>();
  } else if (const json* runs = member(count, "runs"); runs && runs->is_array()) {
    for (const json& run : *runs) text += string_or_empty(member(&run, "text"));
  }
  std::string kept;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ',' || c == '.') kept += c;
  }
  size_t first = kept.find_first_not_of(",.");
  if (first == std::string::npos) return std::string();
  size_t last = kept.find_last_not_of(",.");
  return kept.substr(first, last - first + 1);
}

Result<CommentPage> yt_comments(std::string_view video_id, std::string_view page_token,
                                uint32_t sort) {
  video_id = trim_space(video_id);
  page_token = trim_space(page_token);
  auto client = shared_http_client();
  if (!client.ok()) return client.error();

  if (!page_token.empty()) {
    auto answer = web_api_post(*client, "next", "continuation", page_token);
    if (!answer.ok()) return answer.error();
    return read_comment_page(*answer, true, false);
  }

  auto video = web_api_post(*client, "next", "videoId", video_id);
  if (!video.ok()) return video.error();
  auto section = find_comment_section(*video);
  if (!section) {
    auto tokens = collect_continuations(*video);
    if (tokens.empty()) {
      CommentPage disabled;
      disabled.disabled = true;
      return disabled;
    }
    section = tokens.back();
  }

  auto answer = web_api_post(*client, "next", "continuation", *section);
  if (!answer.ok()) return answer.error();
  if (sort != 0) {
    auto sorts = comment_sort_tokens(*answer);
    if (sort < sorts.size()) {
      auto sorted = web_api_post(*client, "next", "continuation", sorts[sort]);
      if (!sorted.ok()) return sorted.error();
      answer = std::move(sorted);
    }
  }
  return read_comment_page(*answer, true, true);
}

Result<CommentPage> yt_comment_replies(std::string_view token, std::string_view page_token) {
  token = trim_space(token);
  page_token = trim_space(page_token);
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  auto answer =
      web_api_post(*client, "next", "continuation", page_token.empty() ? token : page_token);
  if (!answer.ok()) return answer.error();
  return read_comment_page(*answer, false, false);
}

}  // namespace kvl::youtube
