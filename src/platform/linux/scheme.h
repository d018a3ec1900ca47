// The "kvl" URI scheme: the packed interface files at kvl://app/<path>.
#pragma once

#include <webkit2/webkit2.h>

namespace kvl::platform {

inline constexpr const char* k_app_scheme = "kvl";
inline constexpr const char* k_app_origin = "kvl://app";

// Registers the scheme on `context`, marked secure (so the page is a secure context) and
// CORS-enabled.
void register_app_scheme(WebKitWebContext* context);

// True for kvl://app and every path under it.
bool is_app_uri(const char* uri);

}  // namespace kvl::platform
