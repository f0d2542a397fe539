/*
 * Serves front-end files from memory: serve_asset() reduces the request to a bare path, finds the
 * asset with exactly that path, decompresses it and adds the type from content_type_for(). Nothing
 * is cached, so each request decompresses again.
 */
#include "platform/linux/gtk/embedded_assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace velto::linux_shell {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  // The last dot counts, so "/app.js.map" is typed by ".map". A dot before the last slash belongs
  // to a directory: "/v1.2/data" has no extension.
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto ext = path.substr(dot);
  // The whole extension is compared, case included: ".woff2" does not match ".woff", and ".PNG" is
  // unknown.
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> assets,
                                                    std::string_view request_path) {
  // "/app.js?v=1#top" becomes "/app.js"; with neither sign, substr keeps the whole path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (path != asset.path) continue;
    std::string body(asset.size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, so a length other
    // than the recorded size is caught below.
    std::size_t decoded = body.size();
    const auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli_data, &decoded,
                                                reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
      return std::unexpected("Failed to decompress asset " + std::string(path) + ": corrupt data");
    return ServedAsset{std::string(content_type_for(path)), std::move(body)};
  }
  return std::unexpected("Asset not found: " + std::string(path));
}

}  // namespace velto::linux_shell
