// The merge rule of the sync store: per field the greatest (stamp, canonical value) wins, and a
// whole-record line hides its record until a field line with a greater stamp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/json.h"

namespace kvl::sync {

// Compact JSON with object members in byte order of their keys. Numbers keep the form they were
// read in: integers as their digits; doubles from their shortest round-trip digits, always with
// a "." or an exponent (1.0, 100.0, 0.00015, 1.5e-7, 1e+16, -0.0).
std::string canonical_json(const json& value);
void append_canonical_json(std::string& out, const json& value);

// A JSON string: quotation mark, backslash and control characters escaped, every other byte
// (including "/" and non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view text);

// A double in the writer's notation (see canonical_json).
void append_json_double(std::string& out, double value);

// True when the new pair replaces the stored one: the greater stamp in byte order, on equal
// stamps the greater canonical text. Two pairs that neither beats are equal.
bool record_wins(std::string_view new_stamp, const json& new_value, std::string_view stored_stamp,
                 const json& stored_value);

// Raises the slot to `stamp` when it is empty or smaller in byte order.
void keep_greatest_stamp(std::optional<std::string>& slot, std::string_view stamp);

struct FieldValue {
  std::string stamp;
  json value;
};

struct MergedRecord {
  std::optional<std::string> max_field_t;
  std::optional<std::string> max_whole_t;
  std::map<std::string, FieldValue, std::less<>> fields;
};

struct RecordKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Records by key, in no order: live_records writes them in byte order of their keys.
using MergedMap = std::unordered_map<std::string, MergedRecord, RecordKeyHash, std::equal_to<>>;

// Merges one line: a field line when `field` is given, else a whole-record line. The value is
// moved in only when it wins.
void merge_line(MergedMap& merged, std::string_view record, std::optional<std::string_view> field,
                json&& value, std::string_view stamp);

// The greatest stamp of every merged line, field and whole-record lines alike.
std::optional<std::string> greatest_stamp(const MergedMap& merged);

// The live records as one compact JSON object: record key to {field: value} in byte order; a
// record is left out when it has no field line or its latest whole-record stamp is not below its
// latest field stamp; null fields are left out.
std::string live_records(const MergedMap& merged);

}  // namespace kvl::sync
