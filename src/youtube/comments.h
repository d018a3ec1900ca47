// A video's comments and a comment's replies, from the web client's "next" endpoint.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "youtube/page_doc.h"
#include "youtube/records.h"

namespace kvl::youtube {

// Both ids are trimmed. An empty page token starts from the video; otherwise that token is
// continued. A video with no continuation yields a page flagged disabled instead of an error.
Result<CommentPage> yt_comments(std::string_view video_id, std::string_view page_token,
                                uint32_t sort);
// Reads one page of replies. `page_token`, when non-empty after trimming, is posted instead of
// `token`.
Result<CommentPage> yt_comment_replies(std::string_view token, std::string_view page_token);

// Comment id -> the continuation token of that comment's replies.
using ReplyTokens = std::map<std::string, std::string>;

// Each overload pair runs one template, over either a json tree or a simdjson PageValue, so both
// handles give the same results.
std::optional<std::string> find_comment_section(const json& answer);
std::optional<std::string> find_comment_section(PageValue answer);
std::vector<std::string> comment_sort_tokens(const json& answer);
std::vector<std::string> comment_sort_tokens(PageValue answer);
void parse_comment_threads(const json& answer, ReplyTokens& replies);
void parse_comment_threads(PageValue answer, ReplyTokens& replies);
void parse_comment_entities(const json& answer, const ReplyTokens& replies,
                            std::vector<CommentItem>& items);
void parse_comment_entities(PageValue answer, const ReplyTokens& replies,
                            std::vector<CommentItem>& items);
void parse_comment_renderers(const json& answer, std::vector<CommentItem>& items);
void parse_comment_renderers(PageValue answer, std::vector<CommentItem>& items);
// std::nullopt when the answer has no comments header; "" when the header's count text holds no
// digit, comma or period.
std::optional<std::string> comments_total(const json& answer);
std::optional<std::string> comments_total(PageValue answer);

}  // namespace kvl::youtube
