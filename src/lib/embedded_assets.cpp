/*
 * Serves the interface's packed files by path. find_embedded_asset strips any query or fragment,
 * maps an empty path or "/" to "/index.html" and scans embedded_assets() in order for an exact
 * match. find_page_file builds on that lookup: it streams the Brotli data through a fixed 64 KiB
 * buffer into a string and pairs it with a MIME type that mime_type_for picks from the path's
 * ending.
 */
#include "lib/embedded_assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace kvl {

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  // The suffix match is case-sensitive and the first hit wins, so "/logo.PNG" finds nothing and
  // falls back to application/octet-stream.
  for (auto [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  // Cuts at whichever of "?" or "#" comes first, so "/a.js?v=2#x" becomes "/a.js". Because the cut
  // happens before the root check, "/?x" also maps to "/index.html".
  auto query = path.find_first_of("?#");
  if (query != std::string_view::npos) path = path.substr(0, query);
  if (path.empty() || path == "/") path = "/index.html";
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

std::optional<PageFile> find_page_file(std::string_view path) {
  if (const EmbeddedAsset* found = find_embedded_asset(path)) {
    const EmbeddedAsset& asset = *found;
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    size_t available_in = asset.size;
    const uint8_t* next_in = asset.data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::array<uint8_t, 65536> buffer{};
    // Each pass hands the decoder a fresh 64 KiB and appends what it wrote. The loop runs only
    // while the decoder reports the buffer full. Truncated data (NEEDS_MORE_INPUT) or corrupt data
    // (ERROR) ends the loop, and the check below turns that into nullopt.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      size_t available_out = buffer.size();
      uint8_t* next_out = buffer.data();
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return PageFile{std::move(out), mime_type_for(asset.path)};
  }
  return std::nullopt;
}

}  // namespace kvl
