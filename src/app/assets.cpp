/*
 * Looks up embedded pages by path and unpacks them for serving. serve tries a list of candidate
 * paths through find, decompresses the first one present and takes the MIME type from that
 * candidate, not from the path asked for. Nothing is cached, so each request decompresses again.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include "core/text.h"

namespace orv {
namespace {

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[65536];
  // The table holds no unpacked size, so output is gathered in pieces: 150000 bytes arrive as
  // 65536, 65536 and 18928. All input is supplied at the start, so a request for more means
  // truncated data and ends in the error below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    auto* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return Error{std::string("corrupt asset: ") + asset.path};
  return out;
}

}  // namespace

std::string mime_type_for(std::string_view path) {
  const std::string lower = text::to_lower_ascii(path);
  if (text::ends_with(lower, ".html") || text::ends_with(lower, ".htm")) return "text/html";
  if (text::ends_with(lower, ".js") || text::ends_with(lower, ".mjs")) return "text/javascript";
  if (text::ends_with(lower, ".css")) return "text/css";
  if (text::ends_with(lower, ".woff2")) return "font/woff2";
  if (text::ends_with(lower, ".png")) return "image/png";
  if (text::ends_with(lower, ".svg")) return "image/svg+xml";
  if (text::ends_with(lower, ".json")) return "application/json";
  return "application/octet-stream";
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const EmbeddedAsset& a : assets_) {
    // Entries without data count as absent; the match is exact, case included.
    if (a.data && path == a.path) return &a;
  }
  return nullptr;
}

Result<Asset> AssetTable::serve(std::string_view path) const {
  const std::string p(path);
  std::string trimmed = p;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // For "/" the folder is empty, giving "/index.html" and not "//index.html".
  const std::string folder = trimmed == "/" ? "" : trimmed;
  const std::string candidates[] = {p, p + ".html", folder + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const EmbeddedAsset* asset = find(candidate)) {
      // A corrupt asset ends the search with its error; later candidates are not tried.
      auto bytes = decompress(*asset);
      if (!bytes) return Error{bytes.error()};
      return Asset{candidate, mime_type_for(candidate), std::move(bytes).value()};
    }
  }
  return Error{"asset not found: " + p};
}

}  // namespace orv
