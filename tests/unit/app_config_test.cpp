// The application configuration as built, and the update settings that test
// builds take from the environment.
#include "lib/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/grants.h"
#include "orvane/build_config.h"
#include "support.h"
#include "update/semver.h"

namespace orv {
namespace {

using test::EnvGuard;

TEST(AppConfig, VersionIsASemanticVersion) {
  const AppConfig config = AppConfig::from_build();
  // The update check refuses to run on anything else.
  EXPECT_TRUE(Semver::parse(config.version).ok()) << config.version;
}

// The update manifest's entry for this build names the system it runs on:
// a Windows build never takes the Linux download, nor the other way round.
TEST(AppConfig, UpdatePlatformIsThisSystems) {
#ifdef _WIN32
  EXPECT_EQ(AppConfig::from_build().update_platform, "windows-x86_64");
#else
  EXPECT_EQ(AppConfig::from_build().update_platform, "linux-x86_64");
#endif
}

TEST(AppConfig, UpdateSettingsFromTheEnvironmentOnlyWithTestHooks) {
  // The baseline is read with both variables unset, so values already present in the caller's
  // environment cannot leak into the expectations. The lambda confines the guards to this one
  // read.
  const AppConfig built = [] {
    EnvGuard endpoint("ORVANE_TEST_UPDATE_ENDPOINT", nullptr);
    EnvGuard pubkey("ORVANE_TEST_UPDATE_PUBKEY", nullptr);
    return AppConfig::from_build();
  }();
  EXPECT_EQ(built.update_endpoint, build::kUpdateEndpoint);
  EXPECT_EQ(built.update_pubkey, build::kUpdatePubkey);

  // A null endpoint or pubkey leaves that variable unset, which the table keeps apart from an
  // empty string. The expected values are std::string because some rows take them from the
  // baseline.
  struct Case {
    const char* name;
    const char* endpoint;
    const char* pubkey;
    std::string want_endpoint;  // with test hooks
    std::string want_pubkey;
  };
  // The second row shows that each setting falls back on its own: the endpoint is overridden while
  // the key stays as built. The third shows that an empty value does not blank out a built-in
  // setting.
  const Case cases[] = {
      {"both set", "http://127.0.0.1:9/updater/latest.json", "dGVzdCBrZXk=", "http://127.0.0.1:9/updater/latest.json",
       "dGVzdCBrZXk="},
      {"endpoint only", "http://127.0.0.1:9/u.json", nullptr, "http://127.0.0.1:9/u.json", built.update_pubkey},
      {"empty values count as unset", "", "", built.update_endpoint, built.update_pubkey},
  };
  for (const Case& c : cases) {
    EnvGuard endpoint("ORVANE_TEST_UPDATE_ENDPOINT", c.endpoint);
    EnvGuard pubkey("ORVANE_TEST_UPDATE_PUBKEY", c.pubkey);
    const AppConfig config = AppConfig::from_build();
    // The same rows run in either kind of build. Without test hooks the want columns go unused and
    // the baseline is the expected answer for each row.
    if (build::kTestHooks) {
      EXPECT_EQ(config.update_endpoint, c.want_endpoint) << c.name;
      EXPECT_EQ(config.update_pubkey, c.want_pubkey) << c.name;
    } else {
      // Builds without test hooks never read these variables.
      EXPECT_EQ(config.update_endpoint, built.update_endpoint) << c.name;
      EXPECT_EQ(config.update_pubkey, built.update_pubkey) << c.name;
    }
    // Nothing else follows the environment.
    EXPECT_EQ(config.version, built.version) << c.name;
    EXPECT_EQ(config.operator_url, built.operator_url) << c.name;
    EXPECT_EQ(config.update_platform, built.update_platform) << c.name;
  }
}

// The operator address and its origin have to change together, since an override that moved only
// the URL would leave the origin pointing at the built-in address.
TEST(AppConfig, OperatorAddressFromTheEnvironmentOnlyWithTestHooks) {
  const AppConfig built = [] {
    EnvGuard url("ORVANE_TEST_OPERATOR_URL", nullptr);
    return AppConfig::from_build();
  }();
  {
    EnvGuard url("ORVANE_TEST_OPERATOR_URL", "https://127.0.0.1:9443/jobs");
    const AppConfig config = AppConfig::from_build();
    // Read as the engine reads it, origin and all: the grants follow it.
    EXPECT_EQ(config.operator_url, build::kTestHooks ? "https://127.0.0.1:9443/jobs" : built.operator_url);
    EXPECT_EQ(config.operator_origin, build::kTestHooks ? "https://127.0.0.1:9443" : built.operator_origin);
    EXPECT_EQ(config.update_endpoint, built.update_endpoint);
  }
  {
    EnvGuard url("ORVANE_TEST_OPERATOR_URL", "");
    EXPECT_EQ(AppConfig::from_build().operator_url, built.operator_url);
  }
  // Only a build with test hooks reads the variable, so only there can a bad address make
  // from_build throw. It must throw rather than fall back quietly to the built-in address.
  if (build::kTestHooks) {
    EnvGuard url("ORVANE_TEST_OPERATOR_URL", "ftp://127.0.0.1/");
    // A try block is used so that the message can be checked too: it has to name the variable and
    // quote the refused address.
    try {
      AppConfig::from_build();
      ADD_FAILURE() << "an ftp address was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("ORVANE_TEST_OPERATOR_URL \"ftp://127.0.0.1/\" cannot be used"));
    }
  }
}

// The engine reports origins in their serialised form; the operator app gets
// its grants only when the configured address reads to the same text.
TEST(AppConfig, OperatorAddressReadsToTheOriginTheEngineReports) {
  struct Case {
    const char* address;
    const char* url;
    const char* origin;
  };
  // The rows cover what serialising changes. A default port disappears (443 for https, 80 for
  // http) while 8443 stays; host letters become lower case; "Bücher" turns into its ASCII form
  // "xn--bcher-kva"; and the IPv6 host "0:0::1" shortens to "::1". A path such as "/ops/" stays in
  // the URL but never appears in the origin.
  const Case cases[] = {
      {"https://app.orvaneos.example/", "https://app.orvaneos.example/", "https://app.orvaneos.example"},
      {"https://app.orvaneos.example:443/", "https://app.orvaneos.example/", "https://app.orvaneos.example"},
      {"https://App.OrvaneOS.EXAMPLE/", "https://app.orvaneos.example/", "https://app.orvaneos.example"},
      {"https://app.orvaneos.example:8443/ops/", "https://app.orvaneos.example:8443/ops/",
       "https://app.orvaneos.example:8443"},
      {"https://Bücher.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example"},
      {"http://127.0.0.1:47801/", "http://127.0.0.1:47801/", "http://127.0.0.1:47801"},
      {"http://LOCALHOST:80/", "http://localhost/", "http://localhost"},
      {"http://[0:0::1]:47801/", "http://[::1]:47801/", "http://[::1]:47801"},
  };
  for (const Case& c : cases) {
    // A failed read ends the whole test here, because the lines below dereference the result.
    auto read = read_operator_address(c.address);
    ASSERT_TRUE(read.ok()) << c.address << ": " << read.error();
    EXPECT_EQ(read->url, c.url) << c.address;
    EXPECT_EQ(read->origin, c.origin) << c.address;
    // The grants are built from the origin that was read but queried with the expected text, so
    // the two spellings must agree for the command to be allowed.
    const Grants grants(read->origin);
    EXPECT_TRUE(grants.allowed("ui_open_brain", {"main", c.origin})) << c.address;
  }
}

TEST(AppConfig, OperatorAddressThatCannotBeAnOriginIsRefused) {
  // The list mixes missing parts (no scheme, no host), malformed hosts (a space, an unclosed
  // bracket, 300 in an IPv4 address, where 255 is the largest part) and schemes other than http
  // and https, including the well-formed ftp and file addresses.
  for (const char* address : {"", "app.orvaneos.example/", "https://", "https:///", "https://exa mple.com/",
                              "https://[::1/", "http://300.1.1.1/", "file:///srv/app/", "ftp://app.orvaneos.example/",
                              "data:text/html,hi", "orvaneos://localhost/"}) {
    auto read = read_operator_address(address);
    // Recording the failure and moving on lets the remaining addresses still be tried, and keeps
    // error() from being called on a successful read.
    if (read.ok()) {
      ADD_FAILURE() << address << " read as " << read->origin;
      continue;
    }
    EXPECT_FALSE(read.error().empty()) << address;
  }
}

}  // namespace
}  // namespace orv
