/*
 * Finds, downloads, verifies and installs a newer version of the program. The check fetches the
 * manifest and compares versions; fetch_verified runs it, downloads what it offers and tests the
 * signature, and the two install functions differ only in how they put the verified bytes in
 * place. No state is kept between calls, so an install runs the check afresh instead of relying on
 * an earlier answer. Every failure travels up as an error text.
 */
#include "update/updater.h"

#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/http.h"
#include "update/minisign.h"

namespace orv::update {
namespace {

// Called by the check as well as before verification, so both report a bad key in the same words.
Result<minisign::PublicKey> configured_key(const AppConfig& config) {
  auto key = minisign::parse_public_key(config.update_pubkey);
  if (!key) return Error{"The update public key is not usable: " + key.error()};
  return key;
}

// The schemes a transfer of the update may use, or why the address is refused.
Result<std::string> protocols_for(const std::string& what, const std::string& url) {
  auto protocols = http::secure_protocols_for(url, loopback_http_allowed());
  if (!protocols) return Error{"The " + what + " address is not usable: " + protocols.error()};
  return protocols;
}

// Both transfers are built here, so neither can go out without a time limit, a body bound and the
// list of permitted schemes.
http::Request get_request(const std::string& url, const std::string& protocols, std::string accept,
                          std::chrono::milliseconds limit, std::size_t max_body) {
  http::Request request;
  request.url = url;
  request.headers = {"Accept: " + std::move(accept)};
  request.time_limit = limit;
  request.protocols = protocols;
  request.max_body = max_body;
  return request;
}

}  // namespace

// A build that leaves the macro undefined, or defines it as 0, counts as a development build.
bool loopback_http_allowed() {
#if defined(ORVANE_RELEASE_BUILD) && ORVANE_RELEASE_BUILD
  return false;
#else
  return true;
#endif
}

Result<std::optional<UpdateManifest>> check(const AppConfig& config, const Limits& limits) {
  // The key is parsed only to see that it can be, and then dropped. An update that could never be
  // verified is thus not offered, and the error comes before any network traffic.
  if (auto key = configured_key(config); !key) return std::move(key).take_error();
  auto current = Semver::parse(config.version);
  if (!current) return Error{"The running version \"" + config.version + "\" is not a semantic version."};

  auto protocols = protocols_for("update manifest", config.update_endpoint);
  if (!protocols) return std::move(protocols).take_error();
  auto response = http::perform(
      get_request(config.update_endpoint, *protocols, "application/json", limits.manifest, limits.manifest_bytes));
  const std::string fetch_failed = "Couldn't fetch the update manifest from " + config.update_endpoint + ": ";
  if (!response) return Error{fetch_failed + response.error()};
  // The status is tested before cut_off, so an error answer with an oversized body is still
  // reported by its status.
  if (!response->success()) {
    return Error{"The update server answered " + config.update_endpoint + " with status " +
                 http::describe_status(*response) + "."};
  }
  // A body that was cut off is incomplete; parsing it would blame the manifest's contents for what
  // was a transfer problem.
  if (response->cut_off) return Error{fetch_failed + *response->cut_off};
  auto manifest = parse_manifest(response->body, config.update_platform);
  if (!manifest) return std::move(manifest).take_error();
  // Equal counts as no update, and build metadata does not matter: running 1.2.0+a and offered
  // 1.2.0+b gives nothing, while running 1.2.0-rc.1 and offered 1.2.0 gives an update.
  if (compare(manifest->version, *current) <= 0) {
    log::info("update", "no update: the server offers ", manifest->version_text, ", running ", config.version);
    return std::optional<UpdateManifest>();
  }
  log::info("update", "update available: ", manifest->version_text, " (running ", config.version, ")");
  return std::optional<UpdateManifest>(std::move(*manifest));
}

// The bytes come back unverified; the caller must check them against the manifest's signature
// before using them.
Result<std::string> download(const UpdateManifest& manifest, const Limits& limits) {
  auto protocols = protocols_for("update download", manifest.url);
  if (!protocols) return std::move(protocols).take_error();
  auto response = http::perform(
      get_request(manifest.url, *protocols, "application/octet-stream", limits.download, limits.download_bytes));
  const std::string failed =
      "Couldn't download the update from " + text::excerpt(manifest.url, http::kQuotedChars) + ": ";
  if (!response) return Error{failed + response.error()};
  if (!response->success()) {
    return Error{"Download request failed with status: " + http::describe_status(*response)};
  }
  // Part of a program is useless, so the bytes received so far are dropped and only the reason is
  // passed on.
  if (response->cut_off) {
    log::warn("update", "refused the download of ", manifest.version_text, ": ", *response->cut_off);
    return Error{failed + *response->cut_off};
  }
  if (const auto expected = http::content_length(*response)) {
    log::info("update", "downloaded ", response->body.size(), " of ", *expected, " bytes");
  } else {
    log::info("update", "downloaded ", response->body.size(), " bytes (no length announced)");
  }
  return std::move(response->body);
}

Status install_executable(std::string_view bytes, const std::filesystem::path& target) {
  // The result holds the failure, so an empty one means success, the reverse of the Status this
  // function returns.
  const auto failed = files::replace(target, bytes, files::Access::Executable);
  if (!failed) return ok_status();
  const std::string why = failed->error.message();
  switch (failed->step) {
    case files::Step::Create:
      return Error{"Couldn't write the update next to " + files::utf8_of(target) + ": " + why};
    case files::Step::Write:
      // This message names the temporary file, since that is where the write failed; the other two
      // name the target.
      return Error{"Couldn't write the update to " + files::utf8_of(failed->temp) + ": " + why};
    case files::Step::Rename:
      return Error{"Couldn't put the update in place of " + files::utf8_of(target) + ": " + why};
    case files::Step::SyncFolder:
      // The new file is in place all the same.
      break;
  }
  return ok_status();
}

// Three outcomes: an error when the check failed, JSON null when there is nothing newer, and
// otherwise the record.
CommandResult check_update_answer(const AppConfig& config, const Limits& limits) {
  auto found = check(config, limits);
  if (!found) return std::move(found).take_error();
  if (!*found) return nullptr;
  // The first star opens the Result, the second the optional inside it; both were tested above.
  const auto& m = **found;
  Json record = Json::object();
  record["version"] = m.version_text;
  record["current"] = config.version;
  // The key is present even without notes, with null as its value.
  record["notes"] = m.notes ? Json(*m.notes) : Json(nullptr);
  return record;
}

namespace {

struct VerifiedDownload {
  UpdateManifest manifest;
  std::string bytes;
};

// The check, the download and its verification, shared by both kinds of copy.
Result<VerifiedDownload> fetch_verified(const AppConfig& config, const Limits& limits) {
  auto found = check(config, limits);
  if (!found) return std::move(found).take_error();
  // Finding nothing newer is an error here, unlike in check_update_answer, because the caller
  // asked for an install.
  if (!*found) return Error{"No update available."};
  // Parsed again because the check keeps its key to itself. Doing it before the download spares a
  // long transfer that could not be verified.
  auto key = configured_key(config);
  if (!key) return std::move(key).take_error();
  // The manifest is moved out of found, so from here on only got.manifest may be read.
  VerifiedDownload got{std::move(**found), {}};

  auto bytes = download(got.manifest, limits);
  if (!bytes) return std::move(bytes).take_error();
  // Nothing reaches the disk before the signature holds.
  if (auto verified = minisign::verify(*key, got.manifest.signature, *bytes); !verified) {
    log::warn("update", "rejected the download of ", got.manifest.version_text, ": ", verified.error());
    return std::move(verified).take_error();
  }
  // Filled only after the signature held, so a VerifiedDownload that reaches a caller carries
  // verified bytes.
  got.bytes = std::move(*bytes);
  return got;
}

}  // namespace

CommandResult install_update_over(const std::filesystem::path& target, const AppConfig& config, AppControl* app,
                                  const Limits& limits) {
  auto got = fetch_verified(config, limits);
  if (!got) return std::move(got).take_error();
  // The running executable is replaced only at this point; any earlier failure returns with the
  // target untouched.
  if (auto installed = install_executable(got->bytes, target); !installed) {
    log::warn("update", installed.error());
    return std::move(installed).take_error();
  }
  log::info("update", "installed ", got->manifest.version_text, " over ", files::utf8_of(target), "; restarting");
  // Without an app the update is installed all the same and takes effect at the next start.
  if (app != nullptr) app->restart();
  return NoAnswer{};
}

CommandResult install_update_packaged(Installation& installation, const AppConfig& config, AppControl* app,
                                      const Limits& limits) {
  // The check looks up the download by update_platform, so a copy of the settings carries the
  // package's platform and the caller's settings stay unchanged.
  AppConfig package_config = config;
  package_config.update_platform = installation.package_platform();
  auto got = fetch_verified(package_config, limits);
  if (!got) return std::move(got).take_error();
  // The signature goes along with the bytes, although fetch_verified has already tested it here.
  if (auto installed = installation.install_package(got->bytes, got->manifest.signature); !installed) {
    log::warn("update", "the package of ", got->manifest.version_text, " was not installed: ", installed.error());
    return std::move(installed).take_error();
  }
  // Such an installer does its work after this program has quit and starts the new version itself,
  // so asking for a restart here would be wrong.
  if (installation.installer_restarts_program()) {
    log::info("update", "the installer of ", got->manifest.version_text, " runs once this program has quit");
    if (app != nullptr) app->quit(0);
    return NoAnswer{};
  }
  log::info("update", "installed the package of ", got->manifest.version_text, "; restarting");
  if (app != nullptr) app->restart();
  return NoAnswer{};
}

}  // namespace orv::update
