#include "lib/json.h"

#include <algorithm>
#include <cstdint>

namespace kvl {

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

struct TooDeep {};

struct TooLarge {};

// nlohmann's own tree builder with a depth count and a memory count in front: it stops reading
// (throws TooDeep or TooLarge) as soon as a container opens below the bound or the tree would
// grow past its budget. The reader itself never recurses, so only what comes after reading needs
// the depth bound; a parse callback would do the same at twice the cost.
class BoundedBuilder {
 public:
  // The true passed to the DOM builder lets it throw on malformed text, so a parse error unwinds
  // the same way the bound markers do.
  BoundedBuilder(json& result, int max_depth, std::size_t max_bytes)
      : dom_(result, true), max_depth_(max_depth), budget_(max_bytes) {}

  // Every scalar is charged one value before the DOM builder sees it; fits throws on refusal, so
  // this && chain never actually returns false from a failed charge.
  bool null() { return fits(budget_.value()) && dom_.null(); }
  bool boolean(bool value) { return fits(budget_.value()) && dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    return fits(budget_.value()) && dom_.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return fits(budget_.value()) && dom_.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return fits(budget_.value()) && dom_.number_float(value, text);
  }
  bool string(json::string_t& value) {
    return fits(budget_.text(value.size())) && dom_.string(value);
  }
  bool binary(json::binary_t& value) {
    return fits(budget_.text(value.size())) && dom_.binary(value);
  }
  bool key(json::string_t& value) { return fits(budget_.member(value.size())) && dom_.key(value); }
  // Depth is checked before the charge, so a container that is both too deep and too costly
  // reports TooDeep.
  bool start_object(std::size_t size) {
    return open() && fits(budget_.container()) && dom_.start_object(size);
  }
  bool end_object() { return close() && dom_.end_object(); }
  bool start_array(std::size_t size) {
    return open() && fits(budget_.container()) && dom_.start_array(size);
  }
  bool end_array() { return close() && dom_.end_array(); }
  std::size_t used() const { return budget_.used(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);  // throws the reader's error
  }

 private:
  bool open() {
    // With max_depth 512, the 513th nested open bracket throws here.
    if (++depth_ > max_depth_) throw TooDeep{};
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  // A refused charge becomes an exception, so reading unwinds at once and the caller can tell
  // which bound was crossed.
  static bool fits(bool charged) {
    if (!charged) throw TooLarge{};
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  int max_depth_;
  TreeBudget budget_;
};

// `used` receives the tree's charge, also when reading stops.
json parse_bounded(std::string_view text, int max_depth, std::size_t max_bytes,
                   std::size_t* used = nullptr) {
  json result;
  BoundedBuilder builder(result, max_depth, max_bytes);
  try {
    json::sax_parse(text, &builder);
  } catch (...) {
    // The charge is reported even when reading stops, and the exception is then rethrown
    // unchanged.
    if (used != nullptr) *used = builder.used();
    throw;
  }
  if (used != nullptr) *used = builder.used();
  return result;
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

json read_answer_json(std::string_view text) {
  try {
    return parse_bounded(text, kMaxAnswerDepth, kMaxAnswerTreeBytes);
  } catch (const TooDeep&) {
    throw json::out_of_range::create(
        408, "answer nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels", nullptr);
  } catch (const TooLarge&) {
    throw json::out_of_range::create(
        408, "answer too large to read (over " + std::to_string(kMaxAnswerTreeBytes >> 20) +
                 " MB in memory)",
        nullptr);
  }
}

std::optional<json> parse_json(std::string_view text) {
  try {
    return read_answer_json(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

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

namespace {

RequestJson parse_request_within(std::string_view text, std::size_t max_tree_bytes,
                                 std::size_t* used) {
  RequestJson result;
  for (int attempt = 0; attempt < 2 && !result.value; ++attempt) {
    try {
      if (attempt == 0) {
        result.value = parse_bounded(text, kMaxRequestDepth, max_tree_bytes, used);
      } else if (text.find("\\u") != std::string_view::npos) {
        result.value = parse_bounded(replace_lone_surrogate_escapes(text), kMaxRequestDepth,
                                     max_tree_bytes, used);
      }
    } catch (const TooDeep&) {
      result.too_deep = true;
      result.problem = "nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
      return result;
    } catch (const TooLarge&) {
      result.too_large = true;
      result.problem = "request too large to read (over " + std::to_string(max_tree_bytes >> 20) +
                       " MB in memory)";
      return result;
    } catch (const json::exception& e) {
      if (attempt == 0) result.problem = e.what();
    }
  }
  if (result.value) result.problem.clear();
  return result;
}

}  // namespace

RequestJson parse_request_json(std::string_view text, std::size_t max_tree_bytes) {
  return parse_request_within(text, max_tree_bytes, nullptr);
}

void RequestTreePool::Lease::keep(std::size_t bytes) {
  // keep only shrinks the lease: asking for as much as it holds, or more, changes nothing.
  if (bytes >= bytes_) return;
  pool_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

std::shared_ptr<RequestTreePool::Lease> RequestTreePool::reserve(std::size_t bytes) {
  // The request is clamped to the pool's size so the wait below can always be met once the other
  // leases are released.
  bytes = std::min(bytes, size_);
  std::unique_lock lock(mutex_);
  // The wait sleeps under the lock until give_back's notify_all makes enough room free.
  freed_.wait(lock, [&] { return free_ >= bytes; });
  free_ -= bytes;
  return std::make_shared<Lease>(*this, bytes);
}

std::size_t RequestTreePool::free_bytes() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void RequestTreePool::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    free_ += bytes;
  }
  freed_.notify_all();
}

RequestTreePool& request_tree_pool() {
  static RequestTreePool pool(kRequestTreePoolBytes);
  return pool;
}

RequestJson read_page_request(std::string_view text, RequestTreePool& pool,
                              std::size_t max_tree_bytes) {
  // Texts under the threshold skip the pool entirely, so the window's thread never blocks here.
  if (text.size() < kPooledRequestBytes) return parse_request_json(text, max_tree_bytes);
  // The most this text can build, or the request's whole budget when that is less.
  const std::size_t most =
      text.size() > max_tree_bytes / TreeBudget::kMaxBytesPerTextByte
          ? max_tree_bytes
          : text.size() * TreeBudget::kMaxBytesPerTextByte;
  // A 1 MB text reserves 40 MB. A text longer than the budget divided by 40 (about 12.8 MB for 512
  // MB) reserves the whole budget, and reserve may block here.
  auto room = pool.reserve(most);
  std::size_t used = 0;
  // The parse budget is what was actually reserved, which may be less than max_tree_bytes after
  // the pool-size clamp.
  RequestJson result = parse_request_within(text, room->bytes(), &used);
  if (!result.value) return result;  // nothing kept: the room goes back at once
  // The unused part of the reservation goes back to the pool now, and the rest stays held for as
  // long as the result owns the lease.
  room->keep(used);
  result.room = std::move(room);
  return result;
}

}  // namespace kvl
