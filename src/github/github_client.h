// The GitHub contents client for one repository: name and path checks, the request header
// set, the error of a failed reply, reading and writing one text file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kvl::github {

inline constexpr std::string_view kBadRepoPathText = "저장소 경로 형식이 올바르지 않습니다";
inline constexpr std::string_view kMissingTokenText =
    "GitHub 토큰이 없습니다 — 설정 ▸ 동기화에서 저장하세요";

// The error of a file larger than the store reads (kMaxTextFileBytes): "file larger than N
// bytes: <path>".
inline constexpr std::string_view kFileTooLargePrefix = "file larger than ";

// The REST API base address without a trailing "/" (endpoint "github").
std::string github_api_base();

// Not empty, not "." or ".."; only ASCII letters, digits, "-", "_" and ".".
bool github_name_ok(std::string_view name);

// Not empty, no leading "/", no ".." anywhere, no empty segment.
bool repo_path_ok(std::string_view path);

// Each "/"-separated segment percent-encoded; joined with "/" they form the URL path.
std::vector<std::string> encoded_path_segments(std::string_view path);
std::string encoded_path(std::string_view path);

// The stored token of the account "github", used exactly as stored.
Result<std::string> github_token();

// A request carrying the header set (Authorization, Accept, API version, User-Agent).
http::Request github_request(std::string method, std::string url, const std::string& token);

// The error of a reply whose status is not 2xx.
CommandError github_error(const http::Response& reply);

// "utf8: ..." when the bytes are not UTF-8.
Result<std::string> utf8_error_text(std::string bytes);

// The JSON body of a 2xx reply; "network: ..." when it is not JSON.
Result<json> reply_json(const http::Response& reply);

// Standard base64 with "=" padding and no line breaks, and its strict reading: padding is
// required and the unused low bits of the last character must be zero.
std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

// The contents URL of a file or folder, without query.
std::string contents_url(std::string_view owner, std::string_view repo, std::string_view path);

struct RemoteFile {
  std::string text;
  std::string sha;
  bool exists = false;
  bool operator==(const RemoteFile&) const = default;
};
void to_json(ordered_json& j, const RemoteFile& file);

// A file above GitHub's inline limit is read raw, up to the store's read cap, into one buffer.
Result<RemoteFile> github_get_file(std::string_view owner, std::string_view repo,
                                   std::string_view branch, std::string_view path);

// The new blob sha ("" when the reply carries none). An empty sha creates the file.
Result<std::string> github_put_file(std::string_view owner, std::string_view repo,
                                    std::string_view branch, std::string_view path,
                                    std::string_view text, std::string_view sha,
                                    std::string_view message);

}  // namespace kvl::github
