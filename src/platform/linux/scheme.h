// The "kvl" URI scheme: the packed interface files at kvl://app/<path>.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace kvl::platform {

inline constexpr const char* k_app_scheme = "kvl";
inline constexpr const char* k_app_origin = "kvl://app";

// Registers the scheme on `context`, marked secure (so the page is a secure context) and
// CORS-enabled.
void register_app_scheme(WebKitWebContext* context);

// True for kvl://app and every path under it.
bool is_app_uri(const char* uri);

// Keeps a reply text for the page to fetch once; answers its path under kvl://app. Main
// thread only. Only the latest few are kept: a page that went away never fetches its own.
std::string keep_reply(std::string text);
// Takes the kept text of `path` (once); nullopt when there is none.
std::optional<std::string> take_reply(std::string_view path);
inline constexpr std::size_t k_max_kept_replies = 16;

// A large request's text, posted to kvl://app/_request/<id> before the short message that
// names it, so the whole text never travels as one script message value. Only a path handed
// out here is taken, posted from kvl://app (see posted_requests.h).
std::string hand_out_request_path();
// Takes the posted text of `path` once; nullopt when there is none.
std::optional<std::string> take_request(std::string_view path);
// The page went away: its posted texts and unused paths are forgotten.
void forget_posted_requests();

}  // namespace kvl::platform
