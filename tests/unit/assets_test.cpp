#include "app/assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace orv {
namespace {

TEST(Assets, LookupOrderAndFallback) {
  const AssetTable table(embedded_assets());
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
    const char* contains;  // proves the bytes came back decompressed
  } cases[] = {
      {"/brain.html", "/brain.html", "text/html", "<title>"},
      {"/brain", "/brain.html", "text/html", "<title>"},
      {"/", "/index.html", "text/html", "<title>"},
      {"/nothing-here", "/index.html", "text/html", "<title>"},
      {"/terminal", "/terminal.html", "text/html", "<title>"},
      {"/pim_logic.mjs", "/pim_logic.mjs", "text/javascript", "export function"},
      {"/brain_logic.mjs", "/brain_logic.mjs", "text/javascript", "export function"},
      {"/browser_logic.mjs", "/browser_logic.mjs", "text/javascript", "export function"},
      {"/terminal_logic.mjs", "/terminal_logic.mjs", "text/javascript", "export class"},
  };
  for (const Case& c : cases) {
    auto asset = table.serve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    EXPECT_EQ(asset->mime, c.mime) << c.request;
    EXPECT_NE(asset->bytes.find(c.contains), std::string::npos) << c.request;
  }
}

// A page's module script imports its logic by absolute path; a module missing
// from the table would be answered with the fallback page, which the engine
// refuses to run as a script.
TEST(Assets, EveryModuleAPageImportsIsServedAsJavaScript) {
  const AssetTable table(embedded_assets());
  // Captures only specifiers that start with a slash: from "/pim_logic.mjs" yields /pim_logic.mjs,
  // while a relative or bare specifier is skipped.
  const std::regex import_from(R"(\bfrom\s*["'](/[^"']+)["'])");
  int pages_with_imports = 0;
  for (const EmbeddedAsset& embedded : embedded_assets()) {
    const std::string page = embedded.path;
    if (!page.ends_with(".html")) continue;
    auto html = table.serve(page);
    ASSERT_TRUE(html) << page;
    bool imports = false;
    for (std::sregex_iterator it(html->bytes.begin(), html->bytes.end(), import_from), end; it != end; ++it) {
      imports = true;
      const std::string module = (*it)[1];
      auto asset = table.serve(module);
      ASSERT_TRUE(asset) << page << " imports " << module;
      // A successful lookup alone proves nothing here, because a missing module is answered with
      // /index.html. Only the returned path tells the two apart.
      EXPECT_EQ(asset->path, module) << page << " imports " << module;
      EXPECT_EQ(asset->mime, "text/javascript") << page << " imports " << module;
    }
    // The bool adds 0 or 1, so a page counts once however many modules it imports.
    pages_with_imports += imports;
  }
  EXPECT_GT(pages_with_imports, 0) << "no import found: the pattern no longer matches the pages";
}

// A style sheet missing from the table would be answered with the fallback
// page, which the engine does not apply: the page would show unstyled.
TEST(Assets, EveryStyleSheetAPageLinksIsServedAsCss) {
  const AssetTable table(embedded_assets());
  const std::regex stylesheet(R"re(<link rel="stylesheet" href="/?([^"]+)")re");
  int links = 0;
  for (const EmbeddedAsset& embedded : embedded_assets()) {
    const std::string page = embedded.path;
    if (!page.ends_with(".html")) continue;
    auto html = table.serve(page);
    ASSERT_TRUE(html) << page;
    for (std::sregex_iterator it(html->bytes.begin(), html->bytes.end(), stylesheet), end; it != end; ++it) {
      ++links;
      const std::string sheet = "/" + (*it)[1].str();  // the pages lie at the root
      auto asset = table.serve(sheet);
      ASSERT_TRUE(asset) << page << " links " << sheet;
      EXPECT_EQ(asset->path, sheet) << page << " links " << sheet;
      EXPECT_EQ(asset->mime, "text/css") << page << " links " << sheet;
    }
  }
  EXPECT_GT(links, 0) << "no link found: the pattern no longer matches the pages";
}

// The offline document stands in for the app's server and may load nothing:
// the shared style sheet is in it, not linked.
TEST(Assets, TheOfflineDocumentHoldsTheSharedStyleSheet) {
  const AssetTable table(embedded_assets());
  auto offline = table.serve("/offline.html");
  auto shared = table.serve("/pages.css");
  ASSERT_TRUE(offline);
  ASSERT_TRUE(shared);
  EXPECT_NE(offline->bytes.find(shared->bytes), std::string::npos);
  EXPECT_EQ(offline->bytes.find("<link"), std::string::npos);
  EXPECT_EQ(offline->bytes.find("@ORVANE_"), std::string::npos);
}

TEST(Assets, NotFoundOnlyWhenNothingMatches) {
  const AssetTable empty({});
  auto r = empty.serve("/x.js");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /x.js");
}

TEST(Assets, Types) {
  EXPECT_EQ(mime_type_for("/vendor/xterm.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/pim_logic.mjs"), "text/javascript");
  EXPECT_EQ(mime_type_for("/vendor/xterm.css"), "text/css");
}

}  // namespace
}  // namespace orv
