#include "update/manifest.h"

#include "core/json.h"
#include "core/text.h"

namespace orv {
namespace {

const std::string kPrefix = "The update manifest ";

// Absent and null both mean "not given"; any other non-string is an error.
Result<std::optional<std::string>> optional_string(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return Error{"The update manifest's `" + std::string(key) + "`" + (where.empty() ? "" : " " + where) +
                 " is not a string."};
  return std::optional<std::string>(it->get<std::string>());
}

// Builds on optional_string, so an absent key and a null give the same "has no" error, while a
// wrong type keeps its own message. An empty string passes as given.
Result<std::string> required_string(const Json& object, const char* key, const std::string& where) {
  auto value = optional_string(object, key, where);
  if (!value) return std::move(value).take_error();
  if (!*value) return Error{kPrefix + "has no `" + key + "`" + (where.empty() ? "" : " " + where) + "."};
  return std::move(**value);
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view body, std::string_view platform) {
  auto read = parse_json(body);
  if (!read) return Error{kPrefix + "is not valid JSON: " + read.error()};
  const Json& doc = *read;
  if (!doc.is_object()) return Error{kPrefix + "is not a JSON object."};

  UpdateManifest m;
  auto version = required_string(doc, "version", "");
  if (!version) return std::move(version).take_error();
  auto parsed = Semver::parse(*version);
  if (!parsed) {
    return Error{"The update manifest's version \"" + text::excerpt(*version, kQuotedVersionChars) +
                 "\" is not a semantic version: " + parsed.error()};
  }
  m.version_text = std::move(*version);
  m.version = std::move(*parsed);

  auto notes = optional_string(doc, "notes", "");
  if (!notes) return std::move(notes).take_error();
  m.notes = std::move(*notes);
  auto pub_date = optional_string(doc, "pub_date", "");
  if (!pub_date) return std::move(pub_date).take_error();
  m.pub_date = std::move(*pub_date);

  // The platform's own entry wins; a top-level download serves every platform.
  const Json* download = nullptr;
  std::string where;
  if (const auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error{"The update manifest's `platforms` is not an object."};
    if (const auto entry = platforms->find(std::string(platform)); entry != platforms->end()) {
      if (!entry->is_object())
        return Error{"The update manifest's download for platform " + std::string(platform) + " is not an object."};
      download = &*entry;
      where = "for platform " + std::string(platform);
    }
  }
  if (download == nullptr) {
    if (!doc.contains("url") && !doc.contains("signature")) {
      return Error{kPrefix + "has no download for platform " + std::string(platform) + "."};
    }
    download = &doc;
  }
  auto url = required_string(*download, "url", where);
  if (!url) return std::move(url).take_error();
  auto signature = required_string(*download, "signature", where);
  if (!signature) return std::move(signature).take_error();
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  return m;
}

}  // namespace orv
