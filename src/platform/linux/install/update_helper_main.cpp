// orvaneos-install-update PACKAGE SIGNATURE: installs a signed update of the
// package as root. The program starts it through pkexec (polkit asks the user
// for administrator rights) with the package it downloaded and verified and
// the base64 text of the package's minisign signature file; this helper trusts
// neither and checks its own copy against the key built into it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/version.h"
#include "orvane/build_config.h"
#include "platform/linux/install/update_helper.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE\n", argc > 0 ? argv[0] : "orvaneos-install-update");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "The update helper must run as root (the program starts it through pkexec).\n");
    return 1;
  }
  ::umask(077);
  orv::posix::HelperSettings settings;
  settings.public_key = orv::build::kUpdatePubkey;
  settings.package_name = "orvaneos";
  settings.installed_version = orv::build::kVersion;
  if (auto installed = orv::posix::install_signed_package(settings, argv[1], argv[2]); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
