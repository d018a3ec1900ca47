/*
 * Parses JSON through nlohmann's SAX interface. A builder passes each event to the library's tree
 * builder and keeps a stack of open containers beside it. Each frame holds its container's JSON
 * Pointer and the keys seen so far, so a second equal key records that object's pointer. Depth and
 * the memory budget are checked on every event. Crossing either throws a private marker that
 * read_strict_json turns into a problem text, as it does the library's own parse errors.
 */
#include "relay/strict_json.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kvl::relay {
namespace {

// Thrown from inside the SAX callbacks to abandon parsing at once; caught only in
// read_strict_json.
struct TooDeep {};

struct TooLarge {};

// Escapes one key as a JSON Pointer reference token: for example, "a/b~" becomes "a~1b~0".
std::string pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// nlohmann's tree builder, with the path of every open container kept beside it so that a
// repeated member can be pinned to its object, and the memory count every outside answer takes.
class StrictBuilder {
 public:
  // The tree builder is made with exceptions on, so a syntax error reported through parse_error
  // leaves sax_parse as a json::exception.
  StrictBuilder(json& result, std::set<std::string>& repeated)
      : dom_(result, true), repeated_(repeated) {}

  bool null() { return scalar(budget_.value()) && dom_.null(); }
  bool boolean(bool v) { return scalar(budget_.value()) && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) {
    return scalar(budget_.value()) && dom_.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar(budget_.value()) && dom_.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return scalar(budget_.value()) && dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return scalar(budget_.text(v.size())) && dom_.string(v); }
  bool binary(json::binary_t& v) { return scalar(budget_.text(v.size())) && dom_.binary(v); }
  // A second equal key records its object's pointer and is still passed on, so the tree keeps
  // whichever value nlohmann keeps; the stored key names the next child's path.
  bool key(json::string_t& name) {
    fits(budget_.member(name.size()));
    Frame& f = frames_.back();
    if (f.has_key(name)) {
      repeated_.insert(f.path);
    } else {
      f.add_key(name);
    }
    f.key = name;
    return dom_.key(name);
  }
  bool start_object(std::size_t n) { return open(true) && dom_.start_object(n); }
  bool end_object() { return close() && dom_.end_object(); }
  bool start_array(std::size_t n) { return open(false) && dom_.start_array(n); }
  bool end_array() { return close() && dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  struct Frame {
    bool object = false;
    std::string path;
    std::size_t index = 0;
    std::string key;
    std::vector<std::string> few_keys;
    std::set<std::string, std::less<>> many_keys;  // once an object grows past a handful

    bool has_key(std::string_view k) const {
      if (!many_keys.empty()) return many_keys.contains(k);
      return std::find(few_keys.begin(), few_keys.end(), k) != few_keys.end();
    }
    void add_key(const std::string& k) {
      // Up to 16 keys are searched linearly; the 17th copies them all into the set, which alone is
      // consulted from then on.
      if (many_keys.empty() && few_keys.size() < 16) {
        few_keys.push_back(k);
        return;
      }
      if (many_keys.empty()) many_keys.insert(few_keys.begin(), few_keys.end());
      many_keys.insert(k);
    }
  };

  // The pointer of a container about to open is "" at the root. In [1, {...}], the scalar has
  // already moved the index to 1, so the object gets "/1" and the index moves to 2.
  std::string child_path() {
    if (frames_.empty()) return "";
    Frame& f = frames_.back();
    if (f.object) return f.path + "/" + pointer_token(f.key);
    return f.path + "/" + std::to_string(f.index++);
  }
  static bool fits(bool charged) {
    if (!charged) throw TooLarge{};
    return true;
  }
  bool scalar(bool charged) {
    fits(charged);
    // Only array elements advance the index; in an object the current key names the child instead.
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }
  bool open(bool object) {
    // Depth is checked before the memory is charged, so the container one level too deep is
    // refused for depth.
    if (frames_.size() >= static_cast<std::size_t>(kMaxRequestDepth)) throw TooDeep{};
    fits(budget_.container());
    Frame f;
    f.object = object;
    f.path = child_path();
    frames_.push_back(std::move(f));
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::set<std::string>& repeated_;
  std::vector<Frame> frames_;
  TreeBudget budget_;
};

}  // namespace

// On any failure the value stays empty and the partial repeated set is cleared.
StrictJson read_strict_json(std::string_view text) {
  StrictJson out;
  json value;
  try {
    StrictBuilder builder(value, out.repeated);
    json::sax_parse(text, &builder);
    out.value = std::move(value);
  } catch (const TooDeep&) {
    out.problem = "nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
    out.repeated.clear();
  } catch (const TooLarge&) {
    out.problem = "too large to read (over " + std::to_string(kMaxAnswerTreeBytes >> 20) +
                  " MB in memory)";
    out.repeated.clear();
  } catch (const json::exception& e) {
    out.problem = e.what();
    out.repeated.clear();
  }
  return out;
}

std::optional<int64_t> json_int64(const json& value) {
  // Non-negative integers arrive as unsigned; 9223372036854775808 is refused rather than wrapped
  // to a negative value.
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

const json* json_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace kvl::relay
