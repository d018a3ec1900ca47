// Reading YouTube's answers: the JSON object a page embeds, and small searches over untyped
// JSON that do not depend on the exact nesting of YouTube's renderer objects.
//
// Every walk is depth first and pre-order: array elements in order, object members in
// ascending byte order of their keys (how `json` holds them, and how `PageValue` reads them).
// "First" and "last" below mean in that order. Walks use an explicit stack, so hostile
// nesting cannot exhaust the call stack.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "youtube/page_doc.h"

namespace kvl::youtube {

// The object assigned to `marker` in a page ("ytInitialData", "ytInitialPlayerResponse").
std::optional<json> extract_initial_json(std::string_view page, std::string_view marker);
// The same object parsed with simdjson; what the commands read.
std::optional<PageDoc> extract_initial_page(std::string_view page, std::string_view marker);

// Each walker below reads either value: a `json` tree or a simdjson `PageValue`.

// The first member named `key` (of any type), or none.
const json* find_key(const json& value, std::string_view key);
PageValue find_key(PageValue value, std::string_view key);
// The first member named `key` that is a string.
std::optional<std::string> find_string(const json& value, std::string_view key);
std::optional<std::string> find_string(PageValue value, std::string_view key);
// The `url` of the last entry of the first non-empty `sources` array whose last entry has one.
std::optional<std::string> last_source_url(const json& value);
std::optional<std::string> last_source_url(PageValue value);
// Every `text.content` string, in walk order.
std::vector<std::string> collect_texts(const json& value);
std::vector<std::string> collect_texts(PageValue value);
// Every `continuationCommand.token` string, in walk order.
std::vector<std::string> collect_continuations(const json& value);
std::vector<std::string> collect_continuations(PageValue value);
// YouTube's text objects: `simpleText`, else the joined `text` of `runs`; "" otherwise.
std::string text_of(const json* value);
std::string text_of(PageValue value);
// The last continuation token that is none of `excluded`; "" when there is none.
std::string pick_next_token(const json& value, const std::vector<std::string>& excluded = {});
std::string pick_next_token(PageValue value, const std::vector<std::string>& excluded = {});
// The first thumbnail badge whose trimmed text is a duration, trimmed; "".
std::string badge_text(const json& value);
std::string badge_text(PageValue value);
// 3:45, 12:05, 1:02:03: one or two digits, then one or two groups of exactly two.
bool parse_duration(std::string_view text);

// A handle on a value: `const json*` (nullptr for none) or `PageValue`. These let one
// template read both.
inline const json& value_of(const json* v) {
  return *v;
}
inline PageValue value_of(PageValue v) {
  return v;
}
inline bool is_object(const json* v) {
  return v && v->is_object();
}
inline bool is_array(const json* v) {
  return v && v->is_array();
}
inline bool is_string(const json* v) {
  return v && v->is_string();
}
inline std::string_view string_view_of(const json* v) {
  return v->get_ref<const std::string&>();
}
inline bool is_empty_object(const json* v) {
  return is_object(v) && v->empty();
}
template <class F>
void for_each_element(const json* value, F&& f) {
  if (!is_array(value)) return;
  for (const json& e : *value) f(&e);
}
inline const json* first_element(const json* array) {
  return is_array(array) && !array->empty() ? &array->front() : nullptr;
}
inline const json* last_element(const json* array) {
  return is_array(array) && !array->empty() ? &array->back() : nullptr;
}
inline const void* identity_of(const json* value) {
  return value;
}
void push_children(const json* node, std::initializer_list<std::string_view> skip,
                   std::vector<const json*>& stack);

// Member lookup without searching: none unless `value` is an object holding `key`.
const json* member(const json* value, std::string_view key);
// Follows a path of object members.
template <class H>
H path(H value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    value = member(value, key);
    if (!value) return H{};
  }
  return value;
}
// The string at `value`, or "" when it is absent or not a string.
template <class H>
std::string string_or_empty(H value) {
  return is_string(value) ? std::string(string_view_of(value)) : std::string();
}
// The `url` string of the last entry of the array at `value`; "" when there is none.
template <class H>
std::string last_url(H thumbnails) {
  return string_or_empty(member(last_element(thumbnails), "url"));
}

// Trims Unicode white space at both ends.
std::string_view trim_space(std::string_view text);
// The first word of `text`, words being separated by Unicode white space.
std::string_view first_word(std::string_view text);
// ASCII lower case; the words the classifiers look for are ASCII, and no other character
// lower-cases to a plain ASCII letter among them.
std::string lower_ascii(std::string_view text);

// Depth-first, pre-order walk with an explicit stack, over objects and arrays only (plain
// values hold nothing to find). `visit` takes a handle and returns false to stop; members
// named in `skip` are never descended into.
template <class H, class Visit>
void walk(H root, std::initializer_list<std::string_view> skip, Visit&& visit) {
  std::vector<H> stack;
  stack.push_back(root);
  while (!stack.empty()) {
    H node = stack.back();
    stack.pop_back();
    if (!visit(node)) return;
    push_children(node, skip, stack);
  }
}

// The same walk over a `json` tree, visiting references.
template <class Visit>
void walk_json(const json& root, std::initializer_list<std::string_view> skip, Visit&& visit) {
  walk(&root, skip, [&](const json* node) { return visit(*node); });
}

}  // namespace kvl::youtube
