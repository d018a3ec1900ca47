#include "youtube/page_doc.h"

#include <algorithm>
#include <cstring>

#include "lib/text.h"

namespace kvl::youtube {

struct PageDoc::Slot {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;  // the text with the parser's padding after it
  size_t buffer_size = 0;
};

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Parsers kept for the next answer on this thread; a command parses one to three answers.
constexpr size_t kKeptSlots = 2;
// A parser takes about 18 times the text it was sized for, and a thread keeps its parsers for
// good: one grown by an outsized answer is freed instead (real pages are a few megabytes).
constexpr size_t kKeptCapacity = 8 * 1024 * 1024;
thread_local std::vector<std::unique_ptr<PageDoc::Slot>> t_slots;

void keep_slot(std::unique_ptr<PageDoc::Slot> slot) {
  if (t_slots.size() < kKeptSlots && slot->parser.capacity() <= kKeptCapacity) {
    t_slots.push_back(std::move(slot));
  }
}

std::unique_ptr<PageDoc::Slot> take_slot() {
  if (t_slots.empty()) return std::make_unique<PageDoc::Slot>();
  auto slot = std::move(t_slots.back());
  t_slots.pop_back();
  return slot;
}

simdjson::error_code parse_into(PageDoc::Slot& slot, std::string_view text, element& root) {
  size_t need = text.size() + simdjson::SIMDJSON_PADDING;
  if (slot.buffer_size < need) {
    slot.buffer.reset(new char[need]);
    slot.buffer_size = need;
  }
  // Depth as deep as the text can nest: pages that `json` reads must not fail here. The
  // depth tables are only touched as deep as the text goes.
  if (slot.parser.capacity() < text.size() || slot.parser.max_depth() < text.size() / 2 + 1) {
    size_t size = std::max(text.size(), slot.parser.capacity());
    if (auto error = slot.parser.allocate(size, std::max<size_t>(size / 2 + 1, 1024))) {
      return error;
    }
  }
  std::memcpy(slot.buffer.get(), text.data(), text.size());
  std::memset(slot.buffer.get() + text.size(), ' ', simdjson::SIMDJSON_PADDING);
  return slot.parser.parse(slot.buffer.get(), text.size(), false).get(root);
}

// `json` reads an integer beyond 64 bits as a floating-point number, simdjson refuses it. The
// walks never read numbers, so such an integer becomes the same digits as a fraction.
std::optional<std::string> widen_long_integers(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + (c == '-');
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      out.append(text.substr(i, end - i));
      bool fraction = end < text.size() &&
                      (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
      if (!fraction && end - i >= 19) {
        out += ".0";
        changed = true;
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

PageDoc::PageDoc(PageDoc&&) noexcept = default;
PageDoc& PageDoc::operator=(PageDoc&&) noexcept = default;

PageDoc::~PageDoc() {
  if (slot_) keep_slot(std::move(slot_));
}

PageDoc::Parsed PageDoc::parse(std::string_view text, bool lossy) {
  auto slot = take_slot();
  element root;
  auto error = parse_into(*slot, text, root);
  std::string fixed;
  if (error == simdjson::UTF8_ERROR && lossy) {
    fixed = utf8_lossy(text);
    text = fixed;
    error = parse_into(*slot, text, root);
  }
  if (error == simdjson::NUMBER_ERROR) {
    if (auto widened = widen_long_integers(text)) {
      fixed = std::move(*widened);
      error = parse_into(*slot, fixed, root);
    }
  }
  Parsed parsed;
  if (error) {
    parsed.error = simdjson::error_message(error);
    keep_slot(std::move(slot));
    return parsed;
  }
  PageDoc doc;
  doc.slot_ = std::move(slot);
  doc.root_ = root;
  parsed.doc.emplace(std::move(doc));
  return parsed;
}

PageValue member(PageValue value, std::string_view key) {
  if (!is_object(value)) return {};
  PageValue found;
  for (auto [k, v] : object_of(value)) {
    if (k == key) found = PageValue(v);
  }
  return found;
}

bool is_empty_object(PageValue value) {
  if (!is_object(value)) return false;
  auto object = object_of(value);
  return object.begin() == object.end();
}

PageValue first_element(PageValue array) {
  if (!is_array(array)) return {};
  for (element e : array_of(array)) return PageValue(e);
  return {};
}

PageValue last_element(PageValue array) {
  PageValue last;
  for_each_element(array, [&](PageValue e) { last = e; });
  return last;
}

const void* identity_of(PageValue value) {
  if (!is_object(value)) return nullptr;
  auto object = object_of(value);
  auto it = object.begin();
  return it == object.end() ? nullptr : it.key_c_str();
}

void push_children(PageValue node, std::initializer_list<std::string_view> skip,
                   std::vector<PageValue>& stack) {
  if (!node) return;
  auto structured = [](const element& e) {
    auto t = e.type();
    return t == element_type::OBJECT || t == element_type::ARRAY;
  };
  const size_t base = stack.size();
  if (is_array(node)) {
    for (element e : array_of(node)) {
      if (structured(e)) stack.emplace_back(e);
    }
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    return;
  }
  if (!is_object(node)) return;

  // Every member takes part in the order, scalars too: a later scalar under a repeated key
  // hides an earlier object, as in `json`.
  struct Member {
    std::string_view key;
    element value;
  };
  thread_local std::vector<Member> members;
  members.clear();
  for (auto [k, v] : object_of(node)) members.push_back({k, v});
  auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
  if (members.size() > 16) {
    std::stable_sort(members.begin(), members.end(), by_key);
  } else {
    // Objects are small: an insertion sort, stable and without the buffer stable_sort takes.
    for (size_t i = 1; i < members.size(); ++i) {
      Member m = members[i];
      size_t j = i;
      for (; j > 0 && by_key(m, members[j - 1]); --j) members[j] = members[j - 1];
      members[j] = m;
    }
  }
  // Pushed from the last key to the first, so the first key is popped first.
  for (size_t i = members.size(); i-- > 0;) {
    const Member& m = members[i];
    bool hidden = i + 1 < members.size() && members[i + 1].key == m.key;
    if (hidden || !structured(m.value)) continue;
    if (std::find(skip.begin(), skip.end(), m.key) != skip.end()) continue;
    stack.emplace_back(m.value);
  }
}

}  // namespace kvl::youtube
