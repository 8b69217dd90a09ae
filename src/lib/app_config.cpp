#include "lib/app_config.h"

#include <cstdlib>

#include "lib/version.h"
#include "orvane/build_config.h"

namespace orv {

AppConfig AppConfig::from_build() {
  AppConfig config{
      .product_name = build::kProductName,
      .version = build::kVersion,
      .app_id = build::kAppId,
      .operator_url = build::kOperatorUrl,
      .operator_origin = build::kOperatorOrigin,
      .mcp_endpoint = build::kMcpEndpoint,
      .token_prefix = build::kTokenPrefix,
      .update_endpoint = build::kUpdateEndpoint,
      .update_pubkey = build::kUpdatePubkey,
      .update_platform = build::kUpdatePlatform,
  };
  // Builds with test hooks only: the end-to-end test of the self-update points
  // it at a loopback server and a key pair of its own. Release builds have no
  // test hooks, so nothing outside the build can change where updates come
  // from or which key they must be signed with.
  if constexpr (build::kTestHooks) {
    if (const char* endpoint = std::getenv("ORVANE_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint) {
      config.update_endpoint = endpoint;
    }
    if (const char* pubkey = std::getenv("ORVANE_TEST_UPDATE_PUBKEY"); pubkey && *pubkey) {
      config.update_pubkey = pubkey;
    }
  }
  return config;
}

}  // namespace orv
