#include "lib/json.h"

#include <algorithm>

namespace kvl {

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<json> parse_json(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

struct TooDeep {};

// Throws TooDeep as soon as a container opens below the bound; the parser itself never
// recurses, so only what comes after parsing needs the bound.
json parse_bounded(std::string_view text) {
  json::parser_callback_t bound = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxRequestDepth) {
      throw TooDeep{};
    }
    return true;
  };
  return json::parse(text, bound);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a six-byte unicode escape starting at `at`, or -1.
int escape_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    int unit = escape_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      // Any other escape, kept whole so an escaped backslash is never read as a new escape.
      std::size_t length = unit >= 0 ? 6 : std::min<std::size_t>(2, text.size() - i);
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    int next = unit <= 0xDBFF ? escape_unit(text, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out += "\\ufffd";
      i += 6;
    }
  }
  return out;
}

RequestJson parse_request_json(std::string_view text) {
  RequestJson result;
  for (int attempt = 0; attempt < 2 && !result.value; ++attempt) {
    try {
      if (attempt == 0) {
        result.value = parse_bounded(text);
      } else if (text.find("\\u") != std::string_view::npos) {
        result.value = parse_bounded(replace_lone_surrogate_escapes(text));
      }
    } catch (const TooDeep&) {
      result.too_deep = true;
      result.problem = "nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
      return result;
    } catch (const json::exception& e) {
      if (attempt == 0) result.problem = e.what();
    }
  }
  if (result.value) result.problem.clear();
  return result;
}

}  // namespace kvl
