// The web-platform-tests URL data, run against our parser.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "lib/url.h"

namespace orv {
namespace {

// Runs two JSON tables of URL cases through parse_url and compares the outcome with the one each
// table records. load() turns a file below kDataDir into Json, and describe() names the failing
// case in messages. The first test checks refusals, bases and the single URL fields, the second
// only what becomes of a host. A failed case is recorded and the loop goes on, so one run shows
// every mismatch.
const std::string kDataDir = ORVANE_SOURCE_DIR "/../shared/testdata/wpt-url/";

Json load(const std::string& name) {
  std::ifstream in(kDataDir + name);
  EXPECT_TRUE(in.good()) << "missing test data " << kDataDir + name;
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

std::string describe(const Json& c) {
  std::string out = "input " + c["input"].dump();
  if (c.contains("base") && !c["base"].is_null()) out += " base " + c["base"].dump();
  return out;
}

TEST(UrlWpt, UrlTestData) {
  const Json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array() && !data.empty());
  for (const Json& c : data) {
    // The array mixes plain strings, which serve as remarks, with the case objects.
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    std::optional<Url> base;
    bool base_failed = false;
    if (c.contains("base") && !c["base"].is_null()) {
      auto b = parse_url(c["base"].get<std::string>());
      if (b) {
        base = *b;
      } else {
        base_failed = true;
      }
    }
    // A case without a "failure" key is expected to parse.
    const bool expect_failure = c.value("failure", false);
    // A base that does not parse is right only where the case expects failure, and there is then
    // no URL to compare.
    if (base_failed) {
      EXPECT_TRUE(expect_failure) << describe(c) << ": base did not parse";
      continue;
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.ok()) << describe(c) << ": parsed as " << (url ? url->href() : "");
      continue;
    }
    if (!url) {
      ADD_FAILURE() << describe(c) << ": failed with " << url.error();
      continue;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", url->href()},       {"protocol", url->protocol()}, {"username", url->username},
        {"password", url->password}, {"host", url->host_port()},    {"hostname", url->hostname()},
        {"port", url->port_text()},  {"pathname", url->pathname()}, {"search", url->search()},
        {"hash", url->hash()},
    };
    for (const auto& [key, got] : fields) {
      // Only the fields a case lists are compared.
      if (c.contains(key)) {
        EXPECT_EQ(got, c[key].get<std::string>()) << describe(c) << " field " << key;
      }
    }
  }
}

TEST(UrlWpt, ToAscii) {
  const Json data = load("toascii.json");
  ASSERT_TRUE(data.is_array() && !data.empty());
  for (const Json& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    auto url = parse_url("https://" + input + "/x");
    if (c["output"].is_null()) {
      EXPECT_FALSE(url.ok()) << "input " << c["input"].dump() << " gave " << (url ? url->hostname() : "");
    } else if (!url) {
      ADD_FAILURE() << "input " << c["input"].dump() << " failed with " << url.error();
    } else {
      EXPECT_EQ(url->hostname(), c["output"].get<std::string>()) << "input " << c["input"].dump();
    }
  }
}

}  // namespace
}  // namespace orv
