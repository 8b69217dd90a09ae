#include "app/download_names.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(DownloadNames, SuggestedNamesAreMadeSafe) {
  const struct {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"invoices.csv", "invoices.csv"},
      {"Rechnung März.pdf", "Rechnung März.pdf"},
      // Only the last component of a path, whichever separator it uses.
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\me\\report.docx", "report.docx"},
      {"dir/", "download"},
      // No hidden files, nothing that is only dots.
      {".profile", "profile"},
      {"...", "download"},
      {". .hidden", "hidden"},
      {"..", "download"},
      // Control characters (C0, DEL, C1, line separators) vanish; white space
      // at the ends goes.
      {"in\nvoice\t.csv", "invoice.csv"},
      {"a\x7f\u0085b\u2028.txt", "ab.txt"},
      {"  report.pdf  ", "report.pdf"},
      {"", "download"},
      {"\x01\x02", "download"},
      // Invalid UTF-8 becomes U+FFFD.
      {"bad\xff.txt", "bad\uFFFD.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(safe_download_name(c.suggested), c.expected);
  }
}

TEST(DownloadNames, LongNamesAreCutKeepingTheExtension) {
  const std::string cut = safe_download_name(std::string(400, 'a') + ".csv");
  EXPECT_EQ(cut, std::string(kMaxDownloadName - 4, 'a') + ".csv");

  // Never inside a character: "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "é";
  const std::string cut_accents = safe_download_name(accents + ".txt");
  EXPECT_LE(cut_accents.size(), kMaxDownloadName);
  EXPECT_EQ(cut_accents, accents.substr(0, 2 * ((kMaxDownloadName - 4) / 2)) + ".txt");

  // An "extension" as long as the name is no extension: cut like the rest.
  const std::string no_extension = safe_download_name("x." + std::string(300, 'b'));
  EXPECT_EQ(no_extension.size(), kMaxDownloadName);
  EXPECT_EQ(no_extension.substr(0, 2), "x.");
}

TEST(DownloadNames, NumberedChoicesKeepTheExtension) {
  const struct {
    const char* name;
    int n;
    const char* expected;
  } cases[] = {
      {"invoices.csv", 0, "invoices.csv"},       {"invoices.csv", 1, "invoices (1).csv"},
      {"invoices.csv", 12, "invoices (12).csv"}, {"backup.tar.gz", 1, "backup (1).tar.gz"},
      {"backup.TAR.xz", 2, "backup (2).TAR.xz"}, {"README", 1, "README (1)"},
      {"v1.2.zip", 1, "v1.2 (1).zip"},           {"download", 3, "download (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_name(c.name, c.n), c.expected);
  }
}

}  // namespace
}  // namespace orv
