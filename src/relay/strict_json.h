// A JSON reader that tells which objects repeat a member. nlohmann keeps the last of two
// equal keys without a word; relay records and the relay state file must refuse them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace kvl::relay {

struct StrictJson {
  std::optional<json> value;
  std::string problem;  // the reader's error when there is no value
  // JSON Pointers (RFC 6901) of the objects holding a member twice; "" is the whole value.
  std::set<std::string> repeated;

  bool repeats_at(const std::string& pointer) const { return repeated.contains(pointer); }
};

// One JSON value with white space around it and nothing else; nesting is bounded like a
// page request and the tree's memory like any outside answer, since the text comes from outside.
StrictJson read_strict_json(std::string_view text);

// A JSON integer within the signed 64-bit range; a fraction, an exponent, a larger number
// or a quoted number is none.
std::optional<int64_t> json_int64(const json& value);

// The member of an object, or null when `value` is no object or lacks it.
const json* json_member(const json& value, std::string_view key);

}  // namespace kvl::relay
