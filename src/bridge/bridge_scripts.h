// The page-side bridge scripts (sources in this folder), compiled into the program as text.
#pragma once

namespace kvl::bridge {
extern const char* const k_bridge_core_js;        // window.__KVL__ over a transport
extern const char* const k_webkit_main_js;        // main-world transport (private port)
extern const char* const k_webkit_world_js;       // isolated-world relay to the native handler
extern const char* const k_harness_transport_js;  // HTTP + server-sent events (kvl-harness)
}  // namespace kvl::bridge
