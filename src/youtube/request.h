// How the YouTube commands reach YouTube: public pages fetched with a desktop browser identity
// and a consent cookie, and the web client's JSON interface, both without any login.
#pragma once

#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/json.h"
#include "lib/result.h"
#include "youtube/page_doc.h"

namespace kvl::youtube {

// The public key of YouTube's web client, sent as `key` on JSON-interface requests. It is no
// secret, but it is kept out of every error text all the same.
inline constexpr std::string_view web_client_key = "AIzaSyAO_FJ2SlqU8Q4STEHLGCilw_Y9_11qcW8";

inline constexpr std::string_view desktop_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

inline constexpr std::string_view web_client_version = "2.20240814.00.00";

// The YouTube web host ("https://www.youtube.com" unless replaced for tests).
std::string youtube_base();

// GETs `path_and_query` (beginning with "/") and answers the body whatever the status; invalid
// UTF-8 is replaced. Transport failures read "network: ...".
Result<std::string> fetch_youtube_page(http::Client& client, std::string_view path_and_query);

// POSTs {"context":…, member: value} to /youtubei/v1/<endpoint>. Answers the parsed body of a
// 2xx answer; otherwise "network: ..." or "<failure_prefix> <code> <reason>", where the prefix
// belongs to the endpoint ("YouTube search HTTP" and so on).
Result<PageDoc> web_api_post(http::Client& client, std::string_view endpoint, std::string_view member,
                          std::string_view value);

// "404 Not Found"; "599 <unknown status code>" for codes without a standard phrase.
std::string status_text(long status);

}  // namespace kvl::youtube
