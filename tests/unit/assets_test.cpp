#include "app/assets.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Assets, LookupOrderAndFallback) {
  const AssetTable table(embedded_assets());
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  } cases[] = {
      {"/brain.html", "/brain.html", "text/html"},
      {"/brain", "/brain.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/nothing-here", "/index.html", "text/html"},
      {"/terminal", "/terminal.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto asset = table.serve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    EXPECT_EQ(asset->mime, c.mime);
    EXPECT_NE(asset->bytes.find("<title>"), std::string::npos) << "decompressed";
  }
}

TEST(Assets, NotFoundOnlyWhenNothingMatches) {
  const AssetTable empty({});
  auto r = empty.serve("/x.js");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /x.js");
}

TEST(Assets, Types) {
  EXPECT_EQ(mime_type_for("/vendor/xterm.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/vendor/xterm.css"), "text/css");
}

}  // namespace
}  // namespace orv
