#include "lib/app_config.h"

#include "orvane/build_config.h"

namespace orv {

AppConfig AppConfig::from_build() {
  return AppConfig{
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
}

}  // namespace orv
