// The local pages compiled into the executable, each stored Brotli-compressed
// and decompressed when served.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

struct EmbeddedAsset {
  const char* path;  // absolute: "/index.html"
  const unsigned char* data;
  size_t size;
};

// The table the build generates from dist/.
std::span<const EmbeddedAsset> embedded_assets();

struct Asset {
  std::string path;  // the asset found
  std::string mime;
  std::string bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // Tries the path, path + ".html", path + "/index.html", then "index.html";
  // fails with "asset not found: <path>" only when none exists.
  Result<Asset> serve(std::string_view path) const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> assets_;
};

std::string mime_type_for(std::string_view path);

}  // namespace orv
