// The fixed application configuration. The program uses from_build(), the
// values compiled in from the build settings; tests build their own.
#pragma once

#include <string>

namespace orv {

struct AppConfig {
  std::string product_name;     // "OrvaneOS": title of `main`, tray tooltip, log file name
  std::string version;          // "0.1.2"
  std::string app_id;           // names the config and log folders, keys the single instance
  std::string operator_url;     // loaded by `main`; ends in "/"
  std::string operator_origin;  // scheme and host of operator_url, no trailing slash
  std::string mcp_endpoint;     // the tool server named in the tool-server configuration file
  std::string token_prefix;     // every connection token begins with it
  std::string update_endpoint;  // the update manifest
  std::string update_pubkey;    // base64 of a minisign public key file
  std::string update_platform;  // manifest platform key of this build

  // In builds with test hooks, the environment variables
  // ORVANE_TEST_UPDATE_ENDPOINT and ORVANE_TEST_UPDATE_PUBKEY, when set and not
  // empty, replace update_endpoint and update_pubkey.
  static AppConfig from_build();
};

}  // namespace orv
