/*
 * Sends GitHub contents requests for one file at a time and turns the replies into results. Owner,
 * repo and path are checked before anything else, then each request takes the stored token and the
 * shared HTTP client. A reply becomes a RemoteFile, a new sha or a CommandError chosen by status.
 * A read decodes the inline base64 content and requires UTF-8. When a read's reply has a positive
 * size but no content, the same request is sent again asking for raw bytes, which are collected
 * into one buffer sized to the announced length.
 */
#include "github/github_client.h"

#include <array>
#include <chrono>

#include "lib/atomic_file.h"
#include "lib/endpoints.h"
#include "lib/secret_store.h"
#include "lib/text.h"
#include "lib/unicode_trim.h"

namespace kvl::github {
namespace {

// Passed to endpoint_base as the fallback for the endpoint named "github".
constexpr std::string_view kDefaultApiBase = "https://api.github.com";
// A raw read gets the shared client's 20 s and a second more per MiB announced.
constexpr std::chrono::milliseconds kRawReadBaseLimit{20000};
// One MiB per second: an announced 3 MiB adds 3 s to the 20 s base, and by integer division
// anything under 1 MiB adds nothing.
constexpr uint64_t kRawReadBytesPerSecond = 1024 * 1024;
// A character's position in this string is its 6-bit value; the encoder indexes it directly and
// the decoder builds its reverse table from it.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ASCII only: every byte of a multi-byte UTF-8 character falls outside these ranges and is
// refused.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.';
}

// Removes every Unicode space, not only ASCII ones, so line breaks inside GitHub's base64 content
// don't trip the strict decoder; unicode_space_at answers the byte length of a space at i, or 0.
std::string without_unicode_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t n = unicode_space_at(text, i)) {
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A string member of a JSON object, else "".
std::string string_at(const json& object, const char* key) {
  // A non-object, a missing key and a value of another type all give "", so callers can't tell
  // them apart.
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs before the token is read, so a bad owner, repo or path sends no request and fails with the
// one fixed message.
Status check_file_target(std::string_view owner, std::string_view repo, std::string_view path) {
  if (!github_name_ok(owner) || !github_name_ok(repo) || !repo_path_ok(path)) {
    return CommandError::other(std::string(kBadRepoPathText));
  }
  return ok_status();
}

}  // namespace

std::string github_api_base() { return endpoint_base("github", kDefaultApiBase); }

bool github_name_ok(std::string_view name) {
  // "." and ".." would be taken as path steps when the URL is resolved.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (!name_char(c)) return false;
  }
  return true;
}

// Any ".." substring fails, even inside a name like "a..b"; the loop then fails on an empty
// segment, e.g. "a/" leaves start equal to the path size after the slash.
bool repo_path_ok(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end == start) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// With no slash left, slash - start wraps around and substr clamps it to the rest of the path; an
// empty path gives one empty segment.
std::vector<std::string> encoded_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    segments.push_back(percent_encode(path.substr(start, slash - start)));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// Each segment's reserved characters are escaped while the joining slashes stay literal, so the
// URL keeps the folder structure.
std::string encoded_path(std::string_view path) {
  std::string joined;
  for (const auto& segment : encoded_path_segments(path)) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

// read_secret's result is nested: its error passes through, and a read that succeeds but holds no
// value becomes the missing-token error.
Result<std::string> github_token() {
  auto stored = read_secret("github");
  if (!stored) return stored.error();
  if (!stored->has_value()) return CommandError::other(std::string(kMissingTokenText));
  return std::move(**stored);
}

// Every call in this file gets its headers here: the token as a Bearer credential, plus the Accept
// and API-version headers that fix the JSON reply format.
http::Request github_request(std::string method, std::string url, const std::string& token) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {
      {"Authorization", "Bearer " + token},
      {"Accept", "application/vnd.github+json"},
      {"X-GitHub-Api-Version", "2022-11-28"},
      {"User-Agent", "Kinvale"},
  };
  return request;
}

// The message is the body's JSON "message" string when there is one, otherwise the prefix
// utf8_prefix cuts at 200 from the body read lossily.
CommandError github_error(const http::Response& reply) {
  std::string body = utf8_lossy(reply.body);
  std::string message;
  auto parsed = parse_request_json(body);
  const json* found = nullptr;
  if (parsed.value && parsed.value->is_object()) {
    auto it = parsed.value->find("message");
    if (it != parsed.value->end() && it->is_string()) found = &*it;
  }
  message = found ? found->get<std::string>() : std::string(utf8_prefix(body, 200));
  switch (reply.status) {
    case 401:
      return CommandError::other("GitHub 인증 실패(토큰 확인): " + message);
    case 403:
      return CommandError::other("GitHub 권한 없음: " + message);
    case 404:
      return CommandError::not_found("GitHub: 저장소/경로를 찾을 수 없음: " + message);
    // 409 and 422 share the "CONFLICT: " prefix, so a stale sha and a rejected write can be told
    // apart from other failures by text alone.
    case 409:
    case 422:
      return CommandError::other("CONFLICT: " + message);
    default:
      return CommandError::other("GitHub HTTP " + http_status_text(reply.status) + ": " + message);
  }
}

// Steps one decoded character at a time; a length of 0 from decode_utf8_at marks an invalid
// sequence, and the error gives its byte offset.
Result<std::string> utf8_error_text(std::string bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = decode_utf8_at(bytes, i).length;
    if (n == 0) {
      return CommandError::other("utf8: invalid utf-8 sequence starting at byte " +
                                 std::to_string(i));
    }
    i += n;
  }
  return bytes;
}

Result<json> reply_json(const http::Response& reply) {
  auto parsed = parse_request_json(reply.body);
  if (!parsed.value) {
    return CommandError::other("network: error decoding response body: " + parsed.problem);
  }
  return std::move(*parsed.value);
}

// Reserves four characters per started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A one-byte tail gives two digits and "==", a two-byte tail three digits and "="; "M" (0x4D)
  // gives v = 0x4D0000, digits 19 and 16, "TQ==".
  if (size_t rest = bytes.size() - i) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strips at most two trailing "=", then tests every remaining character before the length; the
// table maps non-alphabet bytes, including an inner "=", to -1.
Result<std::string> base64_decode(std::string_view text) {
  static const std::array<int8_t, 256> kValue = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
      table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
  }();
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string_view digits = text.substr(0, text.size() - padding);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (kValue[static_cast<unsigned char>(digits[i])] < 0) {
      return CommandError::other("base64: invalid symbol " +
                                 std::to_string(static_cast<unsigned char>(digits[i])) +
                                 ", offset " + std::to_string(i));
    }
  }
  // The full text, padding included, must be a multiple of 4, so "QQ=" fails on length 3.
  if (text.size() % 4 != 0 || digits.size() % 4 == 1) {
    return CommandError::other("base64: invalid padding or length " + std::to_string(text.size()));
  }
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  // Bits come in 6 at a time and a byte is emitted whenever 8 are held; older high bits left in
  // acc are cut off by the 0xFF mask.
  for (char c : digits) {
    acc = (acc << 6) | static_cast<uint32_t>(kValue[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero: "QQ==" gives "A", but "QR==" also yields "A" with 4 nonzero
  // leftover bits and is refused, so each byte string has one accepted form.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return CommandError::other("base64: invalid last symbol " +
                               std::to_string(static_cast<unsigned char>(digits.back())) +
                               ", offset " + std::to_string(digits.size() - 1));
  }
  return out;
}

// Owner and repo go in unescaped, which is why both file calls check them with github_name_ok
// first; only the path is percent-encoded.
std::string contents_url(std::string_view owner, std::string_view repo, std::string_view path) {
  return github_api_base() + "/repos/" + std::string(owner) + "/" + std::string(repo) +
         "/contents/" + encoded_path(path);
}

void to_json(ordered_json& j, const RemoteFile& file) {
  j = ordered_json{{"text", file.text}, {"sha", file.sha}, {"exists", file.exists}};
}

Result<RemoteFile> github_get_file(std::string_view owner, std::string_view repo,
                                   std::string_view branch, std::string_view path) {
  if (auto checked = check_file_target(owner, repo, path); !checked) return checked.error();
  auto token = github_token();
  if (!token) return token.error();
  auto client = shared_http_client();
  if (!client) return client.error();

  // The branch is the ref query, escaped as one value.
  std::string url = contents_url(owner, repo, path) + "?ref=" + percent_encode(branch);
  http::Request request = github_request("GET", url, *token);
  auto reply = client->send(request);
  if (!reply) return reply.error();
  // A 404 is no error here: it answers exists false with empty text and sha, so a missing file
  // reads as one still to be created.
  if (reply->status == 404) return RemoteFile{};
  if (reply->status < 200 || reply->status > 299) return github_error(*reply);
  auto body = reply_json(*reply);
  if (!body) return body.error();

  RemoteFile file;
  file.exists = true;
  file.sha = string_at(*body, "sha");
  std::string content = without_unicode_space(string_at(*body, "content"));
  // Inline content must decode and be UTF-8, so a binary file fails rather than being altered.
  if (!content.empty()) {
    auto bytes = base64_decode(content);
    if (!bytes) return bytes.error();
    auto text = utf8_error_text(std::move(*bytes));
    if (!text) return text.error();
    file.text = std::move(*text);
    return file;
  }
  const json* size = nullptr;
  if (body->is_object()) {
    auto it = body->find("size");
    if (it != body->end()) size = &*it;
  }
  // The size may arrive as a signed or unsigned JSON integer and must be positive; a zero or
  // missing size with no content is an empty file, returned with empty text.
  bool has_bytes = size && ((size->is_number_unsigned() && size->get<uint64_t>() > 0) ||
                            (size->is_number_integer() && size->get<int64_t>() > 0));
  if (!has_bytes) return file;
  const uint64_t announced = size->is_number_unsigned() ? size->get<uint64_t>()
                                                        : static_cast<uint64_t>(size->get<int64_t>());
  const std::string too_large = std::string(kFileTooLargePrefix) +
                                std::to_string(kMaxTextFileBytes) + " bytes: " + std::string(path);
  // Checked before the raw request, so an oversized file costs no download.
  if (announced > kMaxTextFileBytes) return CommandError::other(too_large);

  // Files above GitHub's inline limit come without content; ask for the raw bytes. A log may
  // grow as large as the store reads, so the body goes into one buffer of the announced size
  // (no copies as it grows), with a time limit that grows with it.
  request.headers.push_back({"Accept", "application/vnd.github.raw"});
  // The same cap bounds the body itself in case more arrives than was announced; that error is
  // recognised by its prefix below and becomes the same too-large text.
  request.max_body_bytes = kMaxTextFileBytes;
  // 5 MiB announced gives 20 s + 5 s = 25 s.
  request.timeout = kRawReadBaseLimit + std::chrono::seconds(announced / kRawReadBytesPerSecond);
  std::string bytes;
  bytes.reserve(announced);
  // The callback never asks to stop; it only appends each piece to the reserved buffer.
  auto raw = client->send_streaming(request, [&bytes](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  if (!raw) {
    if (raw.error().message.starts_with(http::kAnswerTooLargePrefix)) {
      return CommandError::other(too_large);
    }
    return raw.error();
  }
  // The collected bytes become the reply body so github_error can read a failure message from it.
  raw->body = std::move(bytes);
  if (raw->status < 200 || raw->status > 299) return github_error(*raw);
  // Unlike inline content, raw bytes that aren't UTF-8 are kept through a lossy conversion instead
  // of being refused.
  file.text = is_valid_utf8(raw->body) ? std::move(raw->body) : utf8_lossy(raw->body);
  return file;
}

Result<std::string> github_put_file(std::string_view owner, std::string_view repo,
                                    std::string_view branch, std::string_view path,
                                    std::string_view text, std::string_view sha,
                                    std::string_view message) {
  if (auto checked = check_file_target(owner, repo, path); !checked) return checked.error();
  auto token = github_token();
  if (!token) return token.error();
  auto client = shared_http_client();
  if (!client) return client.error();

  // The contents endpoint takes the file base64-encoded inside the JSON body.
  json body = {{"message", std::string(message)},
               {"content", base64_encode(text)},
               {"branch", std::string(branch)}};
  // Without a sha GitHub creates the file; with one it must match the current blob, and a mismatch
  // comes back as a conflict that github_error marks "CONFLICT: ".
  if (!sha.empty()) body["sha"] = std::string(sha);
  http::Request request = github_request("PUT", contents_url(owner, repo, path), *token);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_json(body);
  auto reply = client->send(request);
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) return github_error(*reply);
  auto answer = reply_json(*reply);
  if (!answer) return answer.error();
  // The new blob sha sits under content.sha; a reply without it answers "" rather than failing.
  if (answer->is_object()) {
    auto content = answer->find("content");
    if (content != answer->end()) return string_at(*content, "sha");
  }
  return std::string();
}

}  // namespace kvl::github
