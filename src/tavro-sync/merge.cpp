/*
 * Writes JSON in one canonical byte form and merges log lines into records with it. merge_line
 * keeps, for each field, the winning (stamp, value) pair, and for each record its greatest field
 * and whole-record stamps. record_wins breaks equal stamps by comparing canonical texts, so the
 * result does not depend on the order in which lines are merged. live_records then writes the
 * records that survive, and greatest_stamp gives the highest stamp merged.
 */
#include "tavro-sync/merge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace kvl::sync {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  // Runs of bytes that need no escape are copied in one append, from plain_from up to the byte
  // that does.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  out.append(text.substr(plain_from));
  out += '"';
}

void append_json_double(std::string& out, double value) {
  // Shortest round-trip digits in scientific form: "-1.8446744073709552e+19", "5e-324".
  std::array<char, 40> buffer;
  // Scientific form gives the shortest round-trip digits and a power of ten: 1234.5 gives
  // "1.2345e+03".
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                           std::chars_format::scientific)
                 .ptr;
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  std::string_view exponent_text = sci.substr(e_at + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::array<char, 24> digit_buffer;
  std::size_t n = 0;
  // The mantissa's digits without the point: "1.2345" gives 12345.
  for (char c : mantissa) {
    if (c != '.') digit_buffer[n++] = c;
  }
  while (n > 1 && digit_buffer[n - 1] == '0') --n;
  std::string_view digits(digit_buffer.data(), n);
  // Zero of either sign; the minus is already written, so -0.0 gives "-0.0".
  if (digits == "0") {
    out += "0.0";
    return;
  }
  auto count = static_cast<int>(n);
  // Exponents 0 to 15 print as plain decimals: 12345 with exponent 3 gives "1234.5", and 1 with
  // exponent 2 pads to "100.0".
  if (exponent >= 0 && exponent <= 15) {
    if (count <= exponent + 1) {
      out.append(digits);
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      out.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
      out += '.';
      out.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
    }
  } else if (exponent >= -5 && exponent <= -1) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else {
    // Every other exponent stays in exponent form: 15 with exponent -7 gives "1.5e-7", and 1 with
    // exponent 16 gives "1e+16".
    out += digits.front();
    if (count > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += exponent < 0 ? "e-" : "e+";
    std::array<char, 8> e_digits;
    auto e_end = std::to_chars(e_digits.data(), e_digits.data() + e_digits.size(),
                               exponent < 0 ? -exponent : exponent)
                     .ptr;
    out.append(e_digits.data(), e_end);
  }
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer value) {
  std::array<char, 24> buffer;
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

// Writes a scalar; answers false for a container.
bool append_scalar(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null: out += "null"; return true;
    case json::value_t::boolean: out += value.get_ref<const bool&>() ? "true" : "false"; return true;
    case json::value_t::number_unsigned:
      append_integer(out, value.get_ref<const json::number_unsigned_t&>());
      return true;
    case json::value_t::number_integer:
      append_integer(out, value.get_ref<const json::number_integer_t&>());
      return true;
    case json::value_t::number_float:
      append_json_double(out, value.get_ref<const json::number_float_t&>());
      return true;
    case json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return true;
    case json::value_t::object:
    case json::value_t::array: return false;
    default: out += "null"; return true;  // binary and discarded never come from a reader
  }
}

}  // namespace

// Walks with its own stack: values from other devices' logs may nest deeply.
void append_canonical_json(std::string& out, const json& root) {
  // Scalars are written at once; each open container becomes a frame holding its next child and
  // whether a comma is still due.
  if (append_scalar(out, root)) return;
  struct Frame {
    const json* node;
    json::const_iterator next;
    bool first;
  };
  std::vector<Frame> stack;
  const json* open = &root;
  // Each pass writes or opens the pending child, then either closes the top container when its
  // iterator is spent or writes the comma and key and makes the next child pending.
  for (;;) {
    if (open != nullptr) {
      if (!append_scalar(out, *open)) {
        out += open->is_object() ? '{' : '[';
        stack.push_back({open, open->cbegin(), true});
      }
      open = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.next == top.node->cend()) {
      out += top.node->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    if (top.node->is_object()) {
      append_json_string(out, top.next.key());
      out += ':';
    }
    open = &*top.next;
    ++top.next;
  }
}

std::string canonical_json(const json& value) {
  std::string out;
  append_canonical_json(out, value);
  return out;
}

bool record_wins(std::string_view new_stamp, const json& new_value, std::string_view stored_stamp,
                 const json& stored_value) {
  // Stamps decide first; only equal stamps compare values as text, so 2 beats 10 because "2" sorts
  // above "10".
  if (new_stamp != stored_stamp) return new_stamp > stored_stamp;
  return canonical_json(new_value) > canonical_json(stored_value);
}

void keep_greatest_stamp(std::optional<std::string>& slot, std::string_view stamp) {
  if (!slot || stamp > *slot) slot.emplace(stamp);
}

void merge_line(MergedMap& merged, std::string_view record, std::optional<std::string_view> field,
                json&& value, std::string_view stamp) {
  auto it = merged.find(record);
  // The first line of a record creates an empty entry, so a whole-record line alone still leaves
  // the record in the map.
  if (it == merged.end()) it = merged.emplace(std::string(record), MergedRecord{}).first;
  MergedRecord& m = it->second;
  if (!field) {
    keep_greatest_stamp(m.max_whole_t, stamp);
    return;
  }
  // Raised by every field line, won or lost, so live_records compares against the latest field
  // stamp seen.
  keep_greatest_stamp(m.max_field_t, stamp);
  auto slot = m.fields.find(*field);
  if (slot == m.fields.end()) {
    m.fields.emplace(std::string(*field), FieldValue{std::string(stamp), std::move(value)});
    return;
  }
  // A losing value is not moved from, so the caller's json stays intact.
  if (!record_wins(stamp, value, slot->second.stamp, slot->second.value)) return;
  slot->second.stamp.assign(stamp);
  slot->second.value = std::move(value);
}

std::optional<std::string> greatest_stamp(const MergedMap& merged) {
  const std::string* greatest = nullptr;
  auto consider = [&](const std::optional<std::string>& stamp) {
    if (stamp && (greatest == nullptr || *stamp > *greatest)) greatest = &*stamp;
  };
  for (const auto& [key, record] : merged) {
    consider(record.max_field_t);
    consider(record.max_whole_t);
  }
  if (greatest == nullptr) return std::nullopt;
  return *greatest;
}

std::string live_records(const MergedMap& merged) {
  std::vector<const MergedMap::value_type*> live;
  live.reserve(merged.size());
  for (const auto& entry : merged) {
    const MergedRecord& record = entry.second;
    // A record with a whole-record stamp equal to or above its latest field stamp is hidden: whole
    // at counter 0005 and field at 0003 hides it, and a field at 0006 shows it again with all its
    // fields.
    if (!record.max_field_t) continue;
    if (record.max_whole_t && *record.max_whole_t >= *record.max_field_t) continue;
    live.push_back(&entry);
  }
  // The map has no order, so records are sorted by key bytes here; fields come from a std::map,
  // already in key order.
  std::sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  bool first_record = true;
  for (const auto* entry : live) {
    const auto& [key, record] = *entry;
    if (!first_record) out += ',';
    first_record = false;
    append_json_string(out, key);
    out += ":{";
    bool first_field = true;
    for (const auto& [name, field] : record.fields) {
      // Null values still take part in merging, so a newer null beats an older value and hides
      // that field.
      if (field.value.is_null()) continue;
      if (!first_field) out += ',';
      first_field = false;
      append_json_string(out, name);
      out += ':';
      append_canonical_json(out, field.value);
    }
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace kvl::sync
