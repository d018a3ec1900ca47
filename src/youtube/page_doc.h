// YouTube's answers parsed with simdjson: pages run to megabytes, and building a `json` tree
// of them (and freeing it) cost several times the parse itself.
//
// `PageValue` reads the parsed text the way `json` would hold it: members in ascending byte
// order of their keys, and of a repeated key only the last one (as `json` keeps it).
#pragma once

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl::youtube {

// One value of a parsed answer, or none. Valid while its `PageDoc` lives.
class PageValue {
 public:
  PageValue() = default;
  explicit PageValue(simdjson::dom::element e) : e_(e), set_(true) {}
  explicit operator bool() const { return set_; }
  const simdjson::dom::element& element() const { return e_; }

 private:
  simdjson::dom::element e_;
  bool set_ = false;
};

// A parsed answer. Each thread keeps its parsers and reuses them for the next answer.
class PageDoc {
 public:
  // The parsed value, or simdjson's description of why `text` is no JSON. Invalid UTF-8 is
  // replaced first when `lossy` is set. Any depth the text can hold is read.
  struct Parsed;
  static Parsed parse(std::string_view text, bool lossy);

  PageDoc(PageDoc&&) noexcept;
  PageDoc& operator=(PageDoc&&) noexcept;
  ~PageDoc();

  PageValue root() const { return PageValue(root_); }

  struct Slot;  // a parser and its padded input buffer

 private:
  PageDoc() = default;
  std::unique_ptr<Slot> slot_;
  simdjson::dom::element root_;
};

struct PageDoc::Parsed {
  std::optional<PageDoc> doc;
  std::string error;  // when there is no doc
};

inline bool is_object(PageValue v) {
  return v && v.element().type() == simdjson::dom::element_type::OBJECT;
}
inline bool is_array(PageValue v) {
  return v && v.element().type() == simdjson::dom::element_type::ARRAY;
}
inline bool is_string(PageValue v) {
  return v && v.element().type() == simdjson::dom::element_type::STRING;
}
// The text of a string value.
inline std::string_view string_view_of(PageValue v) {
  std::string_view s;
  return v.element().get(s) ? std::string_view() : s;
}
// An object's member; of a repeated key the last one.
PageValue member(PageValue value, std::string_view key);
// Whether an object has no members.
bool is_empty_object(PageValue value);

// The array or object behind a value already known to be one.
inline simdjson::dom::array array_of(PageValue v) {
  simdjson::dom::array a;
  return v.element().get(a) ? simdjson::dom::array() : a;
}
inline simdjson::dom::object object_of(PageValue v) {
  simdjson::dom::object o;
  return v.element().get(o) ? simdjson::dom::object() : o;
}

template <class F>
void for_each_element(PageValue value, F&& f) {
  if (!is_array(value)) return;
  for (simdjson::dom::element e : array_of(value)) f(PageValue(e));
}
PageValue first_element(PageValue array);
PageValue last_element(PageValue array);

// Stands for the object in sets of values already met; nullptr for anything but a non-empty
// object, whose every lookup finds nothing anyway.
const void* identity_of(PageValue value);

// Pushes the objects and arrays held by `node` onto `stack` so that popping meets them in walk
// order (array elements in order, members in key order), leaving out members named in `skip`.
void push_children(PageValue node, std::initializer_list<std::string_view> skip,
                   std::vector<PageValue>& stack);

}  // namespace kvl::youtube
