// The interface's files, packed into the program at build time (Brotli-compressed).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvl {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-1a2b.js", ...
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();

struct PageFile {
  std::string content;  // decompressed
  std::string mime_type;
};

// The stored (Brotli) form of a page path ("/" means "/index.html"); nullptr for unknown
// paths. A client that accepts Brotli can be sent these bytes as they are.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// Looks up a page path ("/" means "/index.html"); nullopt for unknown paths.
std::optional<PageFile> find_page_file(std::string_view path);

std::string mime_type_for(std::string_view path);

}  // namespace kvl
