#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/json.h"
#include "core/log.h"
#include "lib/http.h"
#include "update/minisign.h"

namespace orv::update {
namespace {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes a descriptor and, unless kept, removes the file it was made for.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool kept_ = false;
};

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

Result<http::Response> fetch(const std::string& url, const std::string& protocols, std::vector<std::string> headers,
                             std::chrono::milliseconds limit) {
  http::Request request;
  request.url = url;
  request.headers = std::move(headers);
  request.time_limit = limit;
  request.protocols = protocols;
  return http::perform(request);
}

}  // namespace

bool loopback_http_allowed() {
#if defined(ORVANE_RELEASE_BUILD) && ORVANE_RELEASE_BUILD
  return false;
#else
  return true;
#endif
}

Result<std::optional<UpdateManifest>> check(const AppConfig& config, const Limits& limits) {
  if (auto key = configured_key(config); !key) return std::move(key).take_error();
  auto current = Semver::parse(config.version);
  if (!current) return Error{"The running version \"" + config.version + "\" is not a semantic version."};

  auto protocols = protocols_for("update manifest", config.update_endpoint);
  if (!protocols) return std::move(protocols).take_error();
  auto response = fetch(config.update_endpoint, *protocols, {"Accept: application/json"}, limits.manifest);
  if (!response) {
    return Error{"Couldn't fetch the update manifest from " + config.update_endpoint + ": " + response.error()};
  }
  if (!response->success()) {
    return Error{"The update server answered " + config.update_endpoint + " with status " +
                 http::describe_status(*response) + "."};
  }
  auto manifest = parse_manifest(response->body, config.update_platform);
  if (!manifest) return std::move(manifest).take_error();
  if (compare(manifest->version, *current) <= 0) {
    log::info("update", "no update: the server offers ", manifest->version_text, ", running ", config.version);
    return std::optional<UpdateManifest>();
  }
  log::info("update", "update available: ", manifest->version_text, " (running ", config.version, ")");
  return std::optional<UpdateManifest>(std::move(*manifest));
}

Result<std::string> download(const UpdateManifest& manifest, const Limits& limits) {
  auto protocols = protocols_for("update download", manifest.url);
  if (!protocols) return std::move(protocols).take_error();
  auto response = fetch(manifest.url, *protocols, {"Accept: application/octet-stream"}, limits.download);
  if (!response) return Error{"Couldn't download the update from " + manifest.url + ": " + response.error()};
  if (!response->success()) {
    return Error{"Download request failed with status: " + http::describe_status(*response)};
  }
  if (const auto expected = http::content_length(*response)) {
    log::info("update", "downloaded ", response->body.size(), " of ", *expected, " bytes");
  } else {
    log::info("update", "downloaded ", response->body.size(), " bytes (no length announced)");
  }
  return std::move(response->body);
}

Status install_executable(std::string_view bytes, const std::filesystem::path& target) {
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error{"Couldn't write the update next to " + target.string() + ": " + os_error(errno)};
  TempFile temp(fd, pattern);

  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"Couldn't write the update to " + temp.path().string() + ": " + os_error(errno)};
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(temp.fd()) != 0 || ::fchmod(temp.fd(), 0755) != 0 || temp.close() != 0) {
    return Error{"Couldn't write the update to " + temp.path().string() + ": " + os_error(errno)};
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return Error{"Couldn't put the update in place of " + target.string() + ": " + os_error(errno)};
  }
  temp.keep();
  // Make the rename itself durable; the new file is in place either way.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

std::filesystem::path executable_from_link(std::string link) {
  // Once an update has been renamed over the running file, the link names the
  // old, unlinked file; the place to install to is still the path itself.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return link;
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"Couldn't find the running program's file: " + ec.message()};
  return executable_from_link(path.string());
}

CommandResult check_update_answer(const AppConfig& config, const Limits& limits) {
  auto found = check(config, limits);
  if (!found) return std::move(found).take_error();
  if (!*found) return nullptr;
  const auto& m = **found;
  Json record = Json::object();
  record["version"] = m.version_text;
  record["current"] = config.version;
  record["notes"] = m.notes ? Json(*m.notes) : Json(nullptr);
  return record;
}

CommandResult install_update_over(const std::filesystem::path& target, const AppConfig& config, AppControl* app,
                                  const Limits& limits) {
  auto found = check(config, limits);
  if (!found) return std::move(found).take_error();
  if (!*found) return Error{"No update available."};
  const auto& manifest = **found;
  auto key = configured_key(config);
  if (!key) return std::move(key).take_error();

  auto bytes = download(manifest, limits);
  if (!bytes) return std::move(bytes).take_error();
  // Nothing reaches the disk before the signature holds.
  if (auto verified = minisign::verify(*key, manifest.signature, *bytes); !verified) {
    log::warn("update", "rejected the download of ", manifest.version_text, ": ", verified.error());
    return std::move(verified).take_error();
  }
  if (auto installed = install_executable(*bytes, target); !installed) {
    log::warn("update", installed.error());
    return std::move(installed).take_error();
  }
  log::info("update", "installed ", manifest.version_text, " over ", target.string(), "; restarting");
  if (app != nullptr) app->restart();
  return NoAnswer{};
}

}  // namespace orv::update
