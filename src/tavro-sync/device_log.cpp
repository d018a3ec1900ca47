#include "tavro-sync/device_log.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavro-sync/hlc.h"
#include "tavro-sync/line_stamp.h"
#include "tavro-sync/merge.h"

namespace kvl::sync {

std::string log_header_line(std::string_view dotted_name, std::string_view device_id) {
  std::string line = R"({"tavro":"log","v":1,"ds":)";
  append_json_string(line, dotted_name);
  line += R"(,"dev":)";
  append_json_string(line, device_id);
  line += '}';
  return line;
}

void append_record_line(std::string& out, const SyncRecord& record) {
  out += R"({"r":)";
  append_json_string(out, record.r);
  if (record.f) {
    out += R"(,"f":)";
    append_json_string(out, *record.f);
  }
  out += R"(,"v":)";
  append_canonical_json(out, record.v);
  out += R"(,"t":)";
  append_json_string(out, record.t);
  out += '}';
}

std::string record_line(const SyncRecord& record) {
  std::string line;
  append_record_line(line, record);
  return line;
}

namespace {

// Calls `visit` with the index of every byte outside JSON strings, until it answers false.
template <class Visit>
void scan_outside_strings(std::string_view text, Visit&& visit) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (!visit(i)) {
      return;
    }
  }
}

// The bytes of a "-0" number token outside strings, if any, rewritten as "-0.0": both readers
// take an integer -0 for 0, while a number keeps its sign as read.
std::optional<std::string> spell_negative_zero_as_double(std::string_view text) {
  if (text.find("-0") == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  scan_outside_strings(text, [&](std::size_t i) {
    if (text[i] != '-' || i + 1 >= text.size() || text[i + 1] != '0') return true;
    char after = i + 2 < text.size() ? text[i + 2] : ' ';
    if ((after >= '0' && after <= '9') || after == '.' || after == 'e' || after == 'E') return true;
    out.append(text.substr(copied, i + 2 - copied));
    out += ".0";
    copied = i + 2;
    return true;
  });
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// True when containers nest deeper than `limit` anywhere in the text (strings skipped).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t openers = 0;
  for (char c : text) openers += (c == '[' || c == '{');
  if (openers <= limit) return false;
  std::size_t depth = 0;
  bool deeper = false;
  scan_outside_strings(text, [&](std::size_t i) {
    char c = text[i];
    if (c == '[' || c == '{') {
      deeper = ++depth > limit;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    return !deeper;
  });
  return deeper;
}

// nlohmann's tree builder, refusing numbers beyond the double range (1e400), which a JSON
// number cannot hold, and a tree past its budget.
class FiniteBuilder {
 public:
  FiniteBuilder(json& result, std::size_t max_bytes) : dom_(result, false), budget_(max_bytes) {}
  bool null() { return budget_.value() && dom_.null(); }
  bool boolean(bool value) { return budget_.value() && dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    return budget_.value() && dom_.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return budget_.value() && dom_.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return std::isfinite(value) && budget_.value() && dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return budget_.text(value.size()) && dom_.string(value); }
  bool binary(json::binary_t& value) { return budget_.text(value.size()) && dom_.binary(value); }
  bool key(json::string_t& value) { return budget_.member(value.size()) && dom_.key(value); }
  bool start_object(std::size_t size) { return budget_.container() && dom_.start_object(size); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return budget_.container() && dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }
  bool is_errored() const { return dom_.is_errored(); }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  TreeBudget budget_;
};

// The slow reader: lines with "-0" or numbers that do not fit 64 bits.
std::optional<json> read_with_nlohmann(std::string_view text, std::size_t max_bytes) {
  json result;
  FiniteBuilder builder(result, max_bytes);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
  } catch (const json::exception&) {
    ok = false;
  }
  if (!ok || builder.is_errored()) return std::nullopt;
  return result;
}

// Thrown out of the fast reader's conversion when a line's tree outgrows its budget.
struct OverBudget {};

void charge(bool charged) {
  if (!charged) throw OverBudget{};
}

// Elements of the fast reader as values, each charged to the line's budget; called only within
// the depth the line was checked for.
json to_json(simdjson::dom::element element, TreeBudget& budget) {
  using simdjson::dom::element_type;
  if (element.type() == element_type::STRING) {
    std::string_view text(element);
    charge(budget.text(text.size()));
    return std::string(text);
  }
  const bool container =
      element.type() == element_type::OBJECT || element.type() == element_type::ARRAY;
  charge(container ? budget.container() : budget.value());
  switch (element.type()) {
    case element_type::OBJECT: {
      json object = json::object();
      for (auto [key, value] : simdjson::dom::object(element)) {
        charge(budget.member(key.size()));
        // A repeated member keeps its later value.
        object[std::string(key)] = to_json(value, budget);
      }
      return object;
    }
    case element_type::ARRAY: {
      json array = json::array();
      simdjson::dom::array items(element);
      array.get_ref<json::array_t&>().reserve(items.size());
      for (simdjson::dom::element item : items) array.push_back(to_json(item, budget));
      return array;
    }
    case element_type::INT64: {
      auto value = int64_t(element);
      if (value >= 0) return static_cast<json::number_unsigned_t>(value);
      return value;
    }
    case element_type::UINT64: return uint64_t(element);
    case element_type::DOUBLE: return double(element);
    case element_type::BOOL: return bool(element);
    case element_type::STRING:
    case element_type::NULL_VALUE: return nullptr;
  }
  return nullptr;
}

// A member that must be a text: present or not, a string or not, and its text. The text
// points into the reader's tree of the line and lives until the next line is read.
struct TextMember {
  bool present = false;
  bool is_string = false;
  std::string_view text;
};

// What one line holds for the classification, whichever reader read it.
struct LineMembers {
  bool is_object = false;
  bool has_tavro = false;
  TextMember r, f, t;
  std::optional<json> v;
};

bool announces_newer_version(const std::optional<json>& v) {
  if (!v || !v->is_number()) return false;
  if (v->is_number_unsigned()) return v->get<json::number_unsigned_t>() > 1;
  if (v->is_number_integer()) return v->get<json::number_integer_t>() > 1;
  double d = v->get<double>();
  return d > 1 && std::floor(d) == d;
}

bool valid_record(const LineMembers& m) {
  if (!m.r.is_string || m.r.text.empty()) return false;
  if (m.f.present && (!m.f.is_string || m.f.text.empty())) return false;
  if (!m.v) return false;
  if (!m.t.is_string || !is_valid_stamp(m.t.text)) return false;
  return m.f.present || m.v->is_null();
}

class LineReader {
 public:
  explicit LineReader(std::size_t max_tree_bytes) : max_tree_bytes_(max_tree_bytes) {
    // Objects take two levels of the fast reader's count; the depth check comes first anyway.
    fast_ = parser_.allocate(4096, 2 * kMaxLogValueDepth + 8) == simdjson::SUCCESS;
  }

  // One line; `readable` bytes from the line's start may be read (the fast reader looks up to
  // SIMDJSON_PADDING bytes past a line's end). `header` receives the whole object of a header
  // line. A line whose tree outgrows the budget reads as no object.
  LineMembers read(std::string_view line, std::size_t readable, std::optional<json>& header) {
    if (nests_deeper_than(line, kMaxLogValueDepth)) return {};
    if (auto respelled = spell_negative_zero_as_double(line)) return read_slow(*respelled, header);
    if (!fast_) return read_slow(line, header);
    if (readable < line.size() + simdjson::SIMDJSON_PADDING) {
      // Near the end of the text: a padded copy of the line.
      tail_.assign(line);
      tail_.resize(line.size() + simdjson::SIMDJSON_PADDING);
      line = std::string_view(tail_.data(), line.size());
    }
    try {
      return read_fast(line, header);
    } catch (const OverBudget&) {
      return {};
    }
  }

 private:
  static void take_text(simdjson::dom::element value, TextMember& member, TreeBudget& budget) {
    member.present = true;
    if (value.type() != simdjson::dom::element_type::STRING) {
      member.is_string = false;
      (void)to_json(value, budget);  // charged like any other value
      return;
    }
    member.is_string = true;
    member.text = std::string_view(value);
    charge(budget.text(member.text.size()));
  }

  LineMembers read_fast(std::string_view line, std::optional<json>& header) {
    auto document = parser_.parse(line.data(), line.size(), false);
    if (document.error() == simdjson::NUMBER_ERROR) {
      return read_slow(line, header);
    }
    if (document.error()) return {};
    simdjson::dom::element root = document.value_unsafe();
    LineMembers m;
    if (!root.is_object()) return m;
    m.is_object = true;
    TreeBudget budget(max_tree_bytes_);
    charge(budget.value());
    for (auto [key, value] : simdjson::dom::object(root)) {
      if (key.size() != 1) {
        if (key == "tavro") m.has_tavro = true;
        continue;
      }
      // A repeated member keeps its later value.
      switch (key.front()) {
        case 'r': take_text(value, m.r, budget); break;
        case 'f': take_text(value, m.f, budget); break;
        case 'v': m.v = to_json(value, budget); break;
        case 't': take_text(value, m.t, budget); break;
        default: break;
      }
    }
    if (m.has_tavro) header = to_json(root, budget);
    return m;
  }

  LineMembers read_slow(std::string_view line, std::optional<json>& header) {
    LineMembers m;
    auto value = read_with_nlohmann(line, max_tree_bytes_);
    if (!value) return m;
    if (!value->is_object()) return m;
    m.is_object = true;
    m.has_tavro = value->contains("tavro");
    if (m.has_tavro) {
      if (auto it = value->find("v"); it != value->end()) m.v = *it;
      header = std::move(*value);
      return m;
    }
    slow_tree_ = std::move(*value);
    auto take = [&](const char* name, TextMember& member) {
      auto it = slow_tree_.find(name);
      if (it == slow_tree_.end()) return;
      member.present = true;
      member.is_string = it->is_string();
      if (member.is_string) member.text = it->get_ref<const std::string&>();
    };
    take("r", m.r);
    take("f", m.f);
    take("t", m.t);
    if (auto it = slow_tree_.find("v"); it != slow_tree_.end()) m.v = std::move(*it);
    return m;
  }

  simdjson::dom::parser parser_;
  std::string tail_;
  json slow_tree_;
  std::size_t max_tree_bytes_;
  bool fast_ = false;
};

bool only_spaces_and_tabs(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The lines of a log in order, each once, without their "\r\n" or "\n" ends and without the
// blank ones.
template <class Visit>
void for_each_log_line(std::string_view text, Visit&& visit) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t start = 0;
  while (start < text.size()) {
    const char* found = static_cast<const char*>(
        std::memchr(text.data() + start, '\n', text.size() - start));
    std::size_t end = found == nullptr ? text.size() : static_cast<std::size_t>(found - text.data());
    std::string_view line = text.substr(start, end - start);
    std::size_t readable = text.size() - start;
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || only_spaces_and_tabs(line)) continue;
    if (!visit(line, readable)) return;
  }
}

}  // namespace

std::optional<json> read_log_json(std::string_view text, std::size_t max_tree_bytes) {
  if (nests_deeper_than(text, kMaxLogValueDepth)) return std::nullopt;
  if (auto respelled = spell_negative_zero_as_double(text)) {
    return read_with_nlohmann(*respelled, max_tree_bytes);
  }
  return read_with_nlohmann(text, max_tree_bytes);
}

LogScan scan_log(std::string_view text, const RecordVisitor& visit,
                 std::size_t max_line_tree_bytes) {
  LogScan out;
  LineReader reader(max_line_tree_bytes);
  for_each_log_line(text, [&](std::string_view line, std::size_t readable) {
    std::optional<json> header;
    LineMembers members = reader.read(line, readable, header);
    if (!members.is_object) {
      ++out.bad;
      return true;
    }
    if (members.has_tavro) {
      if (announces_newer_version(members.v)) {
        out.header = std::move(header);
        out.bad = 0;
        out.too_new = true;
        return false;
      }
      if (!out.header) out.header = std::move(header);
      return true;
    }
    if (!valid_record(members)) {
      ++out.bad;
      return true;
    }
    RecordView record{members.r.text,
                      members.f.present ? std::optional<std::string_view>(members.f.text)
                                        : std::nullopt,
                      std::move(*members.v), members.t.text};
    visit(record);
    return true;
  });
  return out;
}

bool announces_newer_format(std::string_view text) {
  // A header is an object with a member "tavro"; its name is spelled either plainly or with
  // a "\u" escape, so only such lines need reading.
  if (text.find("tavro") == std::string_view::npos && text.find("\\u") == std::string_view::npos) {
    return false;
  }
  LineReader reader(kMaxAnswerTreeBytes);
  bool newer = false;
  for_each_log_line(text, [&](std::string_view line, std::size_t readable) {
    if (line.find("tavro") == std::string_view::npos && line.find("\\u") == std::string_view::npos) {
      return true;
    }
    std::optional<json> header;
    LineMembers members = reader.read(line, readable, header);
    newer = members.is_object && members.has_tavro && announces_newer_version(members.v);
    return !newer;
  });
  return newer;
}

ParsedLog parse_log(std::string_view text, std::size_t max_line_tree_bytes) {
  ParsedLog out;
  // Most logs are a header and lines of about 100 to 200 bytes.
  out.records.reserve(text.size() / 128);
  LogScan scan = scan_log(
      text,
      [&](RecordView& record) {
        SyncRecord& kept = out.records.emplace_back();
        kept.r.assign(record.r);
        if (record.f) kept.f.emplace(*record.f);
        kept.v = std::move(record.v);
        kept.t.assign(record.t);
      },
      max_line_tree_bytes);
  if (scan.too_new) out.records.clear();
  out.header = std::move(scan.header);
  out.bad = scan.bad;
  out.too_new = scan.too_new;
  return out;
}

void each_stamped_line(std::string_view text, const StampedLineVisitor& visit) {
  LineReader reader(kMaxAnswerTreeBytes);
  for_each_log_line(text, [&](std::string_view line, std::size_t readable) {
    std::optional<json> header;
    LineMembers members = reader.read(line, readable, header);
    if (!members.is_object || members.has_tavro || !members.t.is_string) return true;
    return visit(line, members.t.text);
  });
}

std::optional<std::string> own_stamp(std::string_view line) {
  // Inside a log, a byte-order mark or a second line makes the text no object to the reader.
  if (line.find('\n') != std::string_view::npos || line.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  std::optional<std::string> stamp;
  each_stamped_line(line, [&](std::string_view, std::string_view t) {
    stamp.emplace(t);
    return false;
  });
  return stamp;
}

}  // namespace kvl::sync
