/*
 * Fetches a video's comments or a comment's replies through the web "next" endpoint and turns each
 * answer into a CommentPage. A first comments page takes up to three posts: the video, to find the
 * comment section's continuation; that continuation; and, for a nonzero sort, the chosen sort menu
 * entry. Later pages and replies take a single post with the given continuation. read_comment_page
 * reads comment entity mutations first and falls back to comment renderers. Each parser is a
 * template over a `const json*` or a PageValue handle, exposed as one overload per handle type.
 */
#include "youtube/comments.h"

#include <unordered_set>

#include "youtube/page_json.h"
#include "youtube/request.h"

namespace kvl::youtube {
namespace {

// Stops the walk at the first itemSectionRenderer whose sectionIdentifier contains "comment" and
// which holds a continuation, and returns that section's first token. A matching section without
// tokens does not stop the search.
template <class H>
std::optional<std::string> find_comment_section_in(H answer) {
  std::optional<std::string> found;
  walk(answer, {}, [&](H node) {
    H section = member(node, "itemSectionRenderer");
    if (is_object(section)) {
      H id = member(section, "sectionIdentifier");
      if (is_string(id) && string_view_of(id).find("comment") != std::string::npos) {
        auto tokens = collect_continuations(value_of(section));
        if (!tokens.empty()) found = tokens.front();
      }
    }
    return !found;
  });
  return found;
}

// Gathers every sort submenu entry's token, in walk order. The `sort` argument of yt_comments
// indexes this list, and read_comment_page passes it as the exclusions for the next page token.
template <class H>
std::vector<std::string> comment_sort_tokens_in(H answer) {
  std::vector<std::string> tokens;
  walk(answer, {}, [&](H node) {
    H menu = member(node, "sortFilterSubMenuRenderer");
    if (is_object(menu)) {
      for_each_element(member(menu, "subMenuItems"), [&](H entry) {
        H token = path(entry, {"serviceEndpoint", "continuationCommand", "token"});
        if (is_string(token)) tokens.emplace_back(string_view_of(token));
      });
    }
    return true;
  });
  return tokens;
}

// Maps each thread's commentId to the first continuation under its `replies`. The id is the first
// string `commentId` found anywhere in the thread. try_emplace keeps the first token when an id
// repeats.
template <class H>
void parse_comment_threads_in(H answer, ReplyTokens& replies) {
  walk(answer, {}, [&](H node) {
    H thread = member(node, "commentThreadRenderer");
    if (is_object(thread)) {
      auto id = find_string(value_of(thread), "commentId");
      H reply_section = member(thread, "replies");
      if (id && reply_section) {
        auto tokens = collect_continuations(value_of(reply_section));
        if (!tokens.empty()) replies.try_emplace(*id, tokens.front());
      }
    }
    return true;
  });
}

template <class H>
void parse_comment_entities_in(H answer, const ReplyTokens& replies,
                               std::vector<CommentItem>& items) {
  // In this layout the comment fields sit in `frameworkUpdates` mutations, one
  // commentEntityPayload per comment, rather than in renderer objects.
  H mutations = path(answer, {"frameworkUpdates", "entityBatchUpdate", "mutations"});
  for_each_element(mutations, [&](H mutation) {
    H p = path(mutation, {"payload", "commentEntityPayload"});
    if (!is_object(p)) return;
    CommentItem item;
    item.author = string_or_empty(path(p, {"author", "displayName"}));
    item.authorThumb = string_or_empty(path(p, {"author", "avatarThumbnailUrl"}));
    item.text = string_or_empty(path(p, {"properties", "content", "content"}));
    H toolbar = member(p, "toolbar");
    // A present `likeCountNotliked` wins even when it is not a string, which then gives "".
    // `likeCountLiked` is read only when that member is absent.
    if (H not_liked = member(toolbar, "likeCountNotliked")) {
      item.likes = string_or_empty(not_liked);
    } else {
      item.likes = string_or_empty(member(toolbar, "likeCountLiked"));
    }
    item.published = string_or_empty(path(p, {"properties", "publishedTime"}));
    item.replyCount = string_or_empty(member(toolbar, "replyCount"));
    item.commentId = string_or_empty(path(p, {"properties", "commentId"}));
    // The reply token is joined by comment id. A comment with no matching thread, or any comment
    // when the replies map was not built, gets none.
    if (auto it = replies.find(item.commentId); it != replies.end()) item.replyToken = it->second;
    // Mutations with neither author nor text are dropped, whatever other fields they carry.
    if (!item.author.empty() || !item.text.empty()) items.push_back(std::move(item));
  });
}

template <class H>
void parse_comment_renderers_in(H answer, std::vector<CommentItem>& items) {
  // A thread's renderer is met again inside the thread; it gives one item only.
  std::unordered_set<const void*> taken;
  // The walk meets a renderer twice: once through its thread node
  // (commentThreadRenderer.comment.commentRenderer) and once through the `comment` object that
  // holds it. The identity check keeps only the first.
  walk(answer, {}, [&](H node) {
    H c = path(node, {"commentThreadRenderer", "comment", "commentRenderer"});
    if (!c) c = member(node, "commentRenderer");
    if (!c) return true;
    // A null identity means an empty or non-object value. Such a value is never recorded, and all
    // its fields come out empty, so it is dropped below.
    if (const void* id = identity_of(c); id && !taken.insert(id).second) return true;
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

template <class H>
std::optional<std::string> comments_total_in(H answer) {
  H header = find_key(value_of(answer), "commentsHeaderRenderer");
  if (!header) return std::nullopt;
  H count = member(header, "countText");
  std::string text;
  if (H simple = member(count, "simpleText"); is_string(simple)) {
    text = string_view_of(simple);
  } else {
    for_each_element(member(count, "runs"),
                     [&](H run) { text += string_or_empty(member(run, "text")); });
  }
  std::string kept;
  // Keeps digits, commas and periods only, then trims separators from both ends. For example,
  // "1,234 Comments" gives "1,234", and "Comments: 1.2K." gives "1.2".
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ',' || c == '.') kept += c;
  }
  size_t first = kept.find_first_not_of(",.");
  if (first == std::string::npos) return std::string();
  size_t last = kept.find_last_not_of(",.");
  return kept.substr(first, last - first + 1);
}

// Reads a page of comments or replies from one "next" answer.
CommentPage read_comment_page(PageValue answer, bool with_reply_tokens, bool first_page) {
  CommentPage page;
  ReplyTokens replies;
  // Reply tokens are only gathered for top-level comment pages. Reply pages read with
  // `with_reply_tokens` false, so their items carry none.
  if (with_reply_tokens) parse_comment_threads(answer, replies);
  parse_comment_entities(answer, replies, page.items);
  if (page.items.empty()) parse_comment_renderers(answer, page.items);
  // Excluding the sort menu tokens keeps a sort entry from being returned as the next page's
  // token.
  page.nextPageToken = pick_next_token(answer, comment_sort_tokens(answer));
  // Only the first page reports a total. A header without digits gives "", like a missing header.
  if (first_page) page.total = comments_total(answer).value_or("");
  return page;
}

}  // namespace

std::optional<std::string> find_comment_section(const json& answer) {
  return find_comment_section_in(&answer);
}
std::optional<std::string> find_comment_section(PageValue answer) {
  return find_comment_section_in(answer);
}

std::vector<std::string> comment_sort_tokens(const json& answer) {
  return comment_sort_tokens_in(&answer);
}
std::vector<std::string> comment_sort_tokens(PageValue answer) {
  return comment_sort_tokens_in(answer);
}

void parse_comment_threads(const json& answer, ReplyTokens& replies) {
  parse_comment_threads_in(&answer, replies);
}
void parse_comment_threads(PageValue answer, ReplyTokens& replies) {
  parse_comment_threads_in(answer, replies);
}

void parse_comment_entities(const json& answer, const ReplyTokens& replies,
                            std::vector<CommentItem>& items) {
  parse_comment_entities_in(&answer, replies, items);
}
void parse_comment_entities(PageValue answer, const ReplyTokens& replies,
                            std::vector<CommentItem>& items) {
  parse_comment_entities_in(answer, replies, items);
}

void parse_comment_renderers(const json& answer, std::vector<CommentItem>& items) {
  parse_comment_renderers_in(&answer, items);
}
void parse_comment_renderers(PageValue answer, std::vector<CommentItem>& items) {
  parse_comment_renderers_in(answer, items);
}

std::optional<std::string> comments_total(const json& answer) {
  return comments_total_in(&answer);
}
std::optional<std::string> comments_total(PageValue answer) {
  return comments_total_in(answer);
}

Result<CommentPage> yt_comments(std::string_view video_id, std::string_view page_token,
                                uint32_t sort) {
  video_id = trim_space(video_id);
  page_token = trim_space(page_token);
  auto client = shared_http_client();
  if (!client.ok()) return client.error();

  // A continuation is one post, read as a top-level page that is not the first, so it reports no
  // total.
  if (!page_token.empty()) {
    auto answer = web_api_post(*client, "next", "continuation", page_token);
    if (!answer.ok()) return answer.error();
    return read_comment_page(answer->root(), true, false);
  }

  auto video = web_api_post(*client, "next", "videoId", video_id);
  if (!video.ok()) return video.error();
  auto section = find_comment_section(video->root());
  // Without a comment section, the last continuation anywhere in the video answer is tried. With
  // no continuation at all, the page is marked disabled and returned as a success, not an error.
  if (!section) {
    auto tokens = collect_continuations(video->root());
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
    auto sorts = comment_sort_tokens(answer->root());
    // For example, with two menu entries sort 1 posts sorts[1], while sort 2 silently keeps the
    // default-order answer already fetched.
    if (sort < sorts.size()) {
      auto sorted = web_api_post(*client, "next", "continuation", sorts[sort]);
      if (!sorted.ok()) return sorted.error();
      answer = std::move(sorted);
    }
  }
  return read_comment_page(answer->root(), true, true);
}

Result<CommentPage> yt_comment_replies(std::string_view token, std::string_view page_token) {
  token = trim_space(token);
  page_token = trim_space(page_token);
  auto client = shared_http_client();
  if (!client.ok()) return client.error();
  // A non-empty `page_token` replaces `token`. Reply pages carry no reply tokens and no total.
  auto answer =
      web_api_post(*client, "next", "continuation", page_token.empty() ? token : page_token);
  if (!answer.ok()) return answer.error();
  return read_comment_page(answer->root(), false, false);
}

}  // namespace kvl::youtube
