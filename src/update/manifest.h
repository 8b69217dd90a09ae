// The update manifest the update server publishes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/semver.h"

namespace orv {

struct UpdateManifest {
  std::string version_text;  // as published
  Semver version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the download for this platform
  std::string signature;  // base64 of its minisign signature file
};

// A JSON object with `version`, optional `notes` and `pub_date`, and the
// download either under platforms[platform] or at the top level (`url` and
// `signature`). The error names what is missing or wrong.
Result<UpdateManifest> parse_manifest(std::string_view body, std::string_view platform);

}  // namespace orv
