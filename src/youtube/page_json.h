// Reading YouTube's answers: the JSON object a page embeds, and small searches over untyped
// JSON that do not depend on the exact nesting of YouTube's renderer objects.
//
// Every walk is depth first and pre-order: array elements in order, object members in
// ascending byte order of their keys (how `json` holds them). "First" and "last" below mean
// in that order. Walks use an explicit stack, so hostile nesting cannot exhaust the call stack.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace kvl::youtube {

// The object assigned to `marker` in a page ("ytInitialData", "ytInitialPlayerResponse").
std::optional<json> extract_initial_json(std::string_view page, std::string_view marker);

// The first member named `key` (of any type), or nullptr.
const json* find_key(const json& value, std::string_view key);
// The first member named `key` that is a string.
std::optional<std::string> find_string(const json& value, std::string_view key);
// The `url` of the last entry of the first non-empty `sources` array whose last entry has one.
std::optional<std::string> last_source_url(const json& value);
// Every `text.content` string, in walk order.
std::vector<std::string> collect_texts(const json& value);
// Every `continuationCommand.token` string, in walk order.
std::vector<std::string> collect_continuations(const json& value);
// YouTube's text objects: `simpleText`, else the joined `text` of `runs`; "" otherwise.
std::string text_of(const json* value);
// The last continuation token that is none of `excluded`; "" when there is none.
std::string pick_next_token(const json& value, const std::vector<std::string>& excluded = {});
// The first thumbnail badge whose trimmed text is a duration, trimmed; "".
std::string badge_text(const json& value);
// 3:45, 12:05, 1:02:03: one or two digits, then one or two groups of exactly two.
bool parse_duration(std::string_view text);

// Member lookup without searching: nullptr unless `value` is an object holding `key`.
const json* member(const json* value, std::string_view key);
// Follows a path of object members.
const json* path(const json* value, std::initializer_list<std::string_view> keys);
// The string at `value`, or "" when it is absent or not a string.
std::string string_or_empty(const json* value);
// The `url` string of the last entry of the array at `value`; "" when there is none.
std::string last_url(const json* thumbnails);

// Trims Unicode white space at both ends.
std::string_view trim_space(std::string_view text);
// The first word of `text`, words being separated by Unicode white space.
std::string_view first_word(std::string_view text);
// ASCII lower case; the words the classifiers look for are ASCII, and no other character
// lower-cases to a plain ASCII letter among them.
std::string lower_ascii(std::string_view text);

// Depth-first, pre-order walk with an explicit stack, over objects and arrays only (plain
// values hold nothing to find). `visit` returns false to stop; members
// named in `skip` are never descended into.
template <class Visit>
void walk_json(const json& root, std::initializer_list<std::string_view> skip, Visit&& visit) {
  std::vector<const json*> stack;
  stack.push_back(&root);
  while (!stack.empty()) {
    const json* node = stack.back();
    stack.pop_back();
    if (!visit(*node)) return;
    if (node->is_object()) {
      const auto& members = node->get_ref<const json::object_t&>();
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (std::find(skip.begin(), skip.end(), it->first) != skip.end()) continue;
        if (it->second.is_structured()) stack.push_back(&it->second);
      }
    } else if (node->is_array()) {
      const auto& elements = node->get_ref<const json::array_t&>();
      for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        if (it->is_structured()) stack.push_back(&*it);
      }
    }
  }
}

}  // namespace kvl::youtube
