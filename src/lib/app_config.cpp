#include "lib/app_config.h"

#include <optional>
#include <stdexcept>

#include "core/os.h"
#include "lib/url.h"
#include "lib/version.h"
#include "orvane/build_config.h"

namespace orv {

AppConfig AppConfig::from_build() {
  auto operator_address = read_operator_address(build::kOperatorUrl);
  if (!operator_address) {
    throw std::runtime_error("the operator web app address \"" + std::string(build::kOperatorUrl) +
                             "\" cannot be used: " + operator_address.error());
  }
  AppConfig config{
      .product_name = build::kProductName,
      .version = build::kVersion,
      .app_id = build::kAppId,
      .operator_url = std::move(operator_address->url),
      .operator_origin = std::move(operator_address->origin),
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
    const auto non_empty_env = [](const char* name) {
      std::optional<std::string> value = os::env(name);
      if (value && value->empty()) value.reset();
      return value;
    };
    if (auto endpoint = non_empty_env("ORVANE_TEST_UPDATE_ENDPOINT")) config.update_endpoint = std::move(*endpoint);
    if (auto pubkey = non_empty_env("ORVANE_TEST_UPDATE_PUBKEY")) config.update_pubkey = std::move(*pubkey);
    // The end-to-end tests of an unreachable or untrusted operator app point
    // `main` at a loopback server of their own; the grants follow the address.
    if (const auto url = non_empty_env("ORVANE_TEST_OPERATOR_URL")) {
      auto address = read_operator_address(*url);
      if (!address) {
        throw std::runtime_error("ORVANE_TEST_OPERATOR_URL \"" + *url + "\" cannot be used: " + address.error());
      }
      config.operator_url = std::move(address->url);
      config.operator_origin = std::move(address->origin);
    }
    if (const auto calls = non_empty_env("ORVANE_TEST_CALLS_LOGGED")) {
      config.calls_logged_one_by_one = std::stoul(*calls);
    }
  }
  return config;
}

Result<OperatorAddress> read_operator_address(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return Error{"not a web address (" + url.error() + ")"};
  if (url->scheme != "https" && url->scheme != "http") return Error{"not an http or https address"};
  // Special schemes always have a host; an empty one never parses.
  if (!url->host || url->host->empty()) return Error{"the address has no host"};
  return OperatorAddress{.url = url->href(), .origin = url->origin()};
}

}  // namespace orv
