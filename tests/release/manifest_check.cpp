// Reads a published update manifest the way the program does and proves the
// download it names: check_update's answer for the given running version, then
// the download and its minisign check with the given public key. Nothing is
// installed.
//
//   release_manifest_check <manifest-url> <public-key-base64> <running-version> <platform>
//
// Prints check_update's answer (JSON) on the first line and, when it offers an
// update, "verified <bytes> bytes from <url>" on the second. Exits 1 with the
// updater's message when any step fails.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/log.h"
#include "lib/app_config.h"
#include "update/minisign.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " <manifest-url> <public-key-base64> <running-version> <platform>\n";
    return 2;
  }
  orv::log::set_stdout(false);  // standard output carries the answers alone
  orv::AppConfig config;
  config.update_endpoint = argv[1];
  config.update_pubkey = argv[2];
  config.version = argv[3];
  config.update_platform = argv[4];
  const auto fail = [](const std::string& step, const std::string& message) {
    std::cerr << step << ": " << message << "\n";
    return 1;
  };

  const auto answer = orv::update::check_update_answer(config);
  if (!answer.ok()) return fail("check_update", answer.error());
  std::cout << answer.value().dump() << std::endl;
  if (answer.value().is_null()) return 0;

  // install_update's own steps up to the point where it would write anything.
  auto found = orv::update::check(config);
  if (!found) return fail("check", found.error());
  if (!*found) return fail("check", "the second check offers no update");
  const auto& manifest = **found;
  auto bytes = orv::update::download(manifest);
  if (!bytes) return fail("download", bytes.error());
  auto key = orv::minisign::parse_public_key(config.update_pubkey);
  if (!key) return fail("public key", key.error());
  if (auto verified = orv::minisign::verify(*key, manifest.signature, *bytes); !verified) {
    return fail("verify", verified.error());
  }
  std::cout << "verified " << bytes->size() << " bytes from " << manifest.url << std::endl;
  return 0;
}
