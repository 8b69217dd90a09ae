// The fixed application configuration. The program uses from_build(), the
// values compiled in from the build settings; tests build their own.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

struct AppConfig {
  std::string product_name;     // "OrvaneOS": title of `main`, tray tooltip, log file name
  std::string version;          // "0.1.2"
  std::string app_id;           // names the config and log folders, keys the single instance
  std::string operator_url;     // loaded by `main`; ends in "/"
  std::string operator_origin;  // the engine's origin of operator_url: scheme, host and any port, no slash
  std::string mcp_endpoint;     // the tool server named in the tool-server configuration file
  std::string token_prefix;     // every connection token begins with it
  std::string update_endpoint;  // the update manifest
  std::string update_pubkey;    // base64 of a minisign public key file
  std::string update_platform;  // manifest platform key of this build
  // How many calls of one kind (a command from one window) the log keeps one
  // by one in each window of time before it only counts them.
  size_t calls_logged_one_by_one = 100;

  // In builds with test hooks, the environment variables
  // ORVANE_TEST_UPDATE_ENDPOINT and ORVANE_TEST_UPDATE_PUBKEY, when set and not
  // empty, replace update_endpoint and update_pubkey, and
  // ORVANE_TEST_OPERATOR_URL replaces operator_url and operator_origin, and
  // ORVANE_TEST_CALLS_LOGGED (a number) calls_logged_one_by_one: end-to-end
  // tests that follow calls through the log see every one.
  // Throws std::runtime_error when the operator address cannot be read (see
  // read_operator_address).
  static AppConfig from_build();
};

struct OperatorAddress {
  std::string url;     // the address as the engine writes it
  std::string origin;  // what the engine reports as the origin of its documents
};

// Reads the operator web app's address as the engine does: scheme and host in
// lower case, an international host in its ASCII form, the scheme's default
// port dropped. Grants compare callers' origins with `origin`, so a setting
// written "https://App.Example:443/" still matches. Fails for text that is not
// an http or https address with a host.
Result<OperatorAddress> read_operator_address(std::string_view address);

}  // namespace orv
