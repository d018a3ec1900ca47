#include "youtube/page_json.h"

#include <algorithm>

#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::youtube {
namespace {

const json* string_member(const json& object, std::string_view key) {
  const json* v = member(&object, key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::optional<json> extract_initial_json(std::string_view page, std::string_view marker) {
  if (marker.empty()) return std::nullopt;
  size_t from = 0;
  size_t brace = std::string_view::npos;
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
    brace = page.find('{', i + 1);
    if (brace == std::string_view::npos) return std::nullopt;
  }

  // Match braces; those inside strings do not count.
  const char* const begin = page.data() + brace;
  const char* const end = page.data() + page.size();
  long long depth = 0;
  const char* close = nullptr;
  for (const char* p = begin; p < end && !close; ++p) {
    switch (*p) {
      case '"':
        // Skip to the closing quote; a backslash escapes the next character.
        for (++p; p < end && *p != '"'; ++p) {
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
  std::string_view object(begin, static_cast<size_t>(close - begin) + 1);
  // A stray invalid byte in a page should not make the whole page unreadable.
  if (!is_valid_utf8(object)) return parse_json(utf8_lossy(object));
  return parse_json(object);
}

const json* member(const json* value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

const json* path(const json* value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    value = member(value, key);
    if (!value) return nullptr;
  }
  return value;
}

std::string string_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string last_url(const json* thumbnails) {
  if (!thumbnails || !thumbnails->is_array() || thumbnails->empty()) return {};
  return string_or_empty(member(&thumbnails->back(), "url"));
}

const json* find_key(const json& value, std::string_view key) {
  const json* found = nullptr;
  walk_json(value, {}, [&](const json& node) {
    found = member(&node, key);
    return found == nullptr;
  });
  return found;
}

std::optional<std::string> find_string(const json& value, std::string_view key) {
  std::optional<std::string> found;
  walk_json(value, {}, [&](const json& node) {
    if (const json* s = string_member(node, key)) found = s->get<std::string>();
    return !found;
  });
  return found;
}

std::optional<std::string> last_source_url(const json& value) {
  std::optional<std::string> found;
  walk_json(value, {}, [&](const json& node) {
    const json* sources = member(&node, "sources");
    if (sources && sources->is_array() && !sources->empty()) {
      if (const json* url = string_member(sources->back(), "url")) found = url->get<std::string>();
    }
    return !found;
  });
  return found;
}

namespace {

// Appends `node.<outer>.<inner>` when `outer` is an object and `inner` a string in it.
std::vector<std::string> collect_nested(const json& value, std::string_view outer,
                                        std::string_view inner) {
  std::vector<std::string> out;
  walk_json(value, {}, [&](const json& node) {
    const json* o = member(&node, outer);
    if (o && o->is_object()) {
      if (const json* s = string_member(*o, inner)) out.push_back(s->get<std::string>());
    }
    return true;
  });
  return out;
}

}  // namespace

std::vector<std::string> collect_texts(const json& value) {
  return collect_nested(value, "text", "content");
}

std::vector<std::string> collect_continuations(const json& value) {
  return collect_nested(value, "continuationCommand", "token");
}

std::string text_of(const json* value) {
  if (!value || !value->is_object()) return {};
  if (const json* simple = string_member(*value, "simpleText")) return simple->get<std::string>();
  const json* runs = member(value, "runs");
  if (!runs || !runs->is_array()) return {};
  std::string out;
  for (const json& run : *runs) {
    if (const json* t = string_member(run, "text")) out += t->get_ref<const std::string&>();
  }
  return out;
}

std::string pick_next_token(const json& value, const std::vector<std::string>& excluded) {
  auto tokens = collect_continuations(value);
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (std::find(excluded.begin(), excluded.end(), *it) == excluded.end()) return *it;
  }
  return {};
}

std::string badge_text(const json& value) {
  std::string found;
  walk_json(value, {}, [&](const json& node) {
    const json* badge = member(&node, "thumbnailBadgeViewModel");
    if (badge && badge->is_object()) {
      if (const json* t = string_member(*badge, "text")) {
        std::string_view trimmed = trim_space(t->get_ref<const std::string&>());
        if (parse_duration(trimmed)) found = std::string(trimmed);
      }
    }
    return found.empty();
  });
  return found;
}

bool parse_duration(std::string_view text) {
  size_t pieces = 0;
  while (true) {
    size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    ++pieces;
    if (pieces > 3 || piece.empty()) return false;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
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
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kvl::youtube
