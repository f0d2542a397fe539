#pragma once
// Front-end files compiled into the executable, brotli-compressed at build
// time (see build_tools/embed_assets.cpp), and their lookup for the
// program's own URL scheme.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velto::linux_shell {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-1a2b.js", ...
  const unsigned char* brotli_data;
  std::size_t brotli_size;
  std::size_t size;  // decompressed
};

struct ServedAsset {
  std::string content_type;
  std::string body;
};

// Maps a request path to its asset: "" and "/" mean "/index.html"; a query or
// fragment is ignored. Fails with "Asset not found: {path}" or the
// decompression error.
std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> assets,
                                                    std::string_view request_path);

// Content type by file extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

}  // namespace velto::linux_shell
