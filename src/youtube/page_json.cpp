/*
 * Cuts the object a page assigns to a marker and parses it either as json or as a PageDoc, and
 * implements the header's searches. Each search is a template over a handle (`const json*` or
 * PageValue) driving the shared walk, whose visitor returns false to stop at the first match or
 * true to collect everything. One thin overload per handle type wraps each template. member and
 * push_children here supply the json side of the handle interface that walk and path rely on. The
 * file also holds the duration check and small text helpers.
 */
#include "youtube/page_json.h"

#include <algorithm>

#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::youtube {
namespace {

// The text of the object assigned to `marker`, cut by matching braces; none when the page has
// no such assignment or the object is cut off.
std::optional<std::string_view> cut_initial_object(std::string_view page,
                                                   std::string_view marker) {
  // An empty marker would match at every offset, so it gives none at once.
  if (marker.empty()) return std::nullopt;
  size_t from = 0;
  size_t brace = std::string_view::npos;
  // Tries each occurrence of the marker in turn. Spaces, quotes and ']' are skipped, and the
  // occurrence counts only if '=' follows. For example, `window["ytInitialData"] = {` passes,
  // while a bare mention resumes the search after it.
  while (brace == std::string_view::npos) {
    size_t at = page.find(marker, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + marker.size();
    size_t i = from;
    while (i < page.size() &&
           (page[i] == ' ' || page[i] == '"' || page[i] == '\'' || page[i] == ']')) {
      ++i;
    }
    if (i >= page.size() || page[i] != '=') continue;
    // The first '{' after the '=' opens the object, whatever text lies between them.
    brace = page.find('{', i + 1);
    if (brace == std::string_view::npos) return std::nullopt;
  }

  // Match braces; those inside strings do not count.
  const char* const begin = page.data() + brace;
  const char* const end = page.data() + page.size();
  long long depth = 0;
  const char* close = nullptr;
  // The scan stops at the brace that brings the depth back to zero. A page ending before that
  // gives none.
  for (const char* p = begin; p < end && !close; ++p) {
    switch (*p) {
      case '"':
        // Skip to the closing quote; a backslash escapes the next character.
        for (++p; p < end && *p != '"'; ++p) {
          // A backslash consumes the following byte, so an escaped quote does not end the string.
          // A backslash as the last byte means the object is cut off.
          if (*p == '\\' && ++p == end) return std::nullopt;
        }
        if (p >= end) return std::nullopt;
        break;
      case '{':
        ++depth;
        break;
      case '}':
        if (--depth == 0) close = p;
        break;
      default:
        break;
    }
  }
  if (!close) return std::nullopt;
  // The cut runs from the opening brace through the matching closing brace, both included.
  return std::string_view(begin, static_cast<size_t>(close - begin) + 1);
}

template <class H>
H string_member(H object, std::string_view key) {
  H v = member(object, key);
  return is_string(v) ? v : H{};
}

template <class H>
H find_key_in(H value, std::string_view key) {
  H found{};
  walk(value, {}, [&](H node) {
    // Each visited node's own members are checked before its children are pushed, so a shallower
    // `key` wins over a deeper one.
    found = member(node, key);
    return !found;
  });
  return found;
}

template <class H>
std::optional<std::string> find_string_in(H value, std::string_view key) {
  std::optional<std::string> found;
  walk(value, {}, [&](H node) {
    // A member of that name that is not a string does not stop the walk.
    if (H s = string_member(node, key)) found = std::string(string_view_of(s));
    return !found;
  });
  return found;
}

template <class H>
std::optional<std::string> last_source_url_in(H value) {
  std::optional<std::string> found;
  walk(value, {}, [&](H node) {
    // Needs a non-empty `sources` array whose last entry has a string `url`. Otherwise the walk
    // goes on.
    if (H url = string_member(last_element(member(node, "sources")), "url")) {
      found = std::string(string_view_of(url));
    }
    return !found;
  });
  return found;
}

// Appends `node.<outer>.<inner>` when `outer` is an object and `inner` a string in it.
template <class H>
std::vector<std::string> collect_nested(H value, std::string_view outer, std::string_view inner) {
  std::vector<std::string> out;
  walk(value, {}, [&](H node) {
    H o = member(node, outer);
    if (is_object(o)) {
      if (H s = string_member(o, inner)) out.emplace_back(string_view_of(s));
    }
    return true;
  });
  return out;
}

template <class H>
std::string text_of_in(H value) {
  if (!is_object(value)) return {};
  // `simpleText` wins even when `runs` is also present. Runs whose `text` is not a string add
  // nothing.
  if (H simple = string_member(value, "simpleText")) return std::string(string_view_of(simple));
  std::string out;
  for_each_element(member(value, "runs"), [&](H run) {
    if (H t = string_member(run, "text")) out += string_view_of(t);
  });
  return out;
}

template <class H>
std::string pick_next_token_in(H value, const std::vector<std::string>& excluded) {
  auto tokens = collect_nested(value, "continuationCommand", "token");
  // Searches from the last token backwards. For example, tokens [A, S1, N] with S1 excluded give
  // N, and [N, S1] give N.
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (std::find(excluded.begin(), excluded.end(), *it) == excluded.end()) return *it;
  }
  return {};
}

template <class H>
std::string badge_text_in(H value) {
  std::string found;
  walk(value, {}, [&](H node) {
    H badge = member(node, "thumbnailBadgeViewModel");
    if (is_object(badge)) {
      if (H t = string_member(badge, "text")) {
        std::string_view trimmed = trim_space(string_view_of(t));
        // Only a badge whose trimmed text passes parse_duration counts. A text badge such as a
        // label is skipped, and the walk continues.
        if (parse_duration(trimmed)) found = std::string(trimmed);
      }
    }
    return found.empty();
  });
  return found;
}

}  // namespace

std::optional<json> extract_initial_json(std::string_view page, std::string_view marker) {
  auto object = cut_initial_object(page, marker);
  if (!object) return std::nullopt;
  // A stray invalid byte in a page should not make the whole page unreadable.
  if (!is_valid_utf8(*object)) return parse_json(utf8_lossy(*object));
  return parse_json(*object);
}

std::optional<PageDoc> extract_initial_page(std::string_view page, std::string_view marker) {
  auto object = cut_initial_object(page, marker);
  if (!object) return std::nullopt;
  // The PageDoc path parses lossily. A parse error gives none, and simdjson's error text is
  // dropped.
  return PageDoc::parse(*object, true).doc;
}

const json* member(const json* value, std::string_view key) {
  // Null for null or non-object input; an array or scalar holds no members.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// `node` must not be null; walk only passes it a root reference's address or pushed children.
// Pushing in reverse makes popping meet members in the object's key order, and elements in order.
// Scalars are never pushed.
void push_children(const json* node, std::initializer_list<std::string_view> skip,
                   std::vector<const json*>& stack) {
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

const json* find_key(const json& value, std::string_view key) {
  return find_key_in(&value, key);
}
PageValue find_key(PageValue value, std::string_view key) {
  return find_key_in(value, key);
}

std::optional<std::string> find_string(const json& value, std::string_view key) {
  return find_string_in(&value, key);
}
std::optional<std::string> find_string(PageValue value, std::string_view key) {
  return find_string_in(value, key);
}

std::optional<std::string> last_source_url(const json& value) {
  return last_source_url_in(&value);
}
std::optional<std::string> last_source_url(PageValue value) {
  return last_source_url_in(value);
}

std::vector<std::string> collect_texts(const json& value) {
  return collect_nested(&value, "text", "content");
}
std::vector<std::string> collect_texts(PageValue value) {
  return collect_nested(value, "text", "content");
}

std::vector<std::string> collect_continuations(const json& value) {
  return collect_nested(&value, "continuationCommand", "token");
}
std::vector<std::string> collect_continuations(PageValue value) {
  return collect_nested(value, "continuationCommand", "token");
}

std::string text_of(const json* value) {
  return text_of_in(value);
}
std::string text_of(PageValue value) {
  return text_of_in(value);
}

std::string pick_next_token(const json& value, const std::vector<std::string>& excluded) {
  return pick_next_token_in(&value, excluded);
}
std::string pick_next_token(PageValue value, const std::vector<std::string>& excluded) {
  return pick_next_token_in(value, excluded);
}

std::string badge_text(const json& value) {
  return badge_text_in(&value);
}
std::string badge_text(PageValue value) {
  return badge_text_in(value);
}

bool parse_duration(std::string_view text) {
  size_t pieces = 0;
  while (true) {
    size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    ++pieces;
    // More than three colon-separated groups, or an empty group, fail.
    if (pieces > 3 || piece.empty()) return false;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    // Traced: "1:02:03" passes with pieces 1, 2, 3 sized 1, 2, 2. "123:45" fails on a first group
    // of three digits. "12" fails at the end, since a duration needs at least two groups.
    if (pieces == 1 ? piece.size() > 2 : piece.size() != 2) return false;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return pieces >= 2;
}

std::string_view trim_space(std::string_view text) {
  return trim_unicode_space(text);
}

std::string_view first_word(std::string_view text) {
  text = trim_space(text);
  for (size_t i = 0; i < text.size(); ++i) {
    // White space begins with a byte that never continues a character, so any offset will do.
    if (unicode_space_at(text, i)) return text.substr(0, i);
  }
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only bytes A–Z change, so UTF-8 multibyte sequences pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kvl::youtube
