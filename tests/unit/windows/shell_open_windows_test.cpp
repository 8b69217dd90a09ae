// Opening outside the program on Windows: what the shell's default handlers
// are given, what never reaches them, and the names finished downloads get.
#include "platform/windows/shell_open_windows.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../../fixtures/minisign_tool.h"
#include "../support.h"
#include "core/files.h"

namespace orv {
namespace {

TEST(WindowsOpen, TheDefaultHandlerOpensAFolderAndSaysWhyItCannotOpenOthers) {
  test::TempDir dir;
  EXPECT_TRUE(win::open_with_default_handler(files::utf8_of(dir.path())).ok());

  const auto missing = win::open_with_default_handler(files::utf8_of(dir.path() / "no such file.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Couldn't open ")) << missing.error();

  const std::filesystem::path odd = dir.path() / "data.orvane-no-handler";
  test::write_text(odd, "x");
  const auto unassociated = win::open_with_default_handler(files::utf8_of(odd));
  EXPECT_FALSE(unassociated.ok());
  EXPECT_FALSE(win::open_with_default_handler("").ok());
}

TEST(WindowsOpen, OnlyWhatTheLinkRulesAllowLeavesAView) {
  struct Case {
    const char* address;
    LinkRequest request;
    LinkAction action;
  };
  // The refused ones would start a program or open a file if the shell got them.
  const Case cases[] = {
      {"https://example.com/", LinkRequest::Navigation, LinkAction::Navigate},
      {"file:///C:/windows/system32/cmd.exe", LinkRequest::Navigation, LinkAction::Refuse},
      {"file:///C:/windows/system32/cmd.exe", LinkRequest::NewWindow, LinkAction::Refuse},
      {"C:\\windows\\system32\\cmd.exe", LinkRequest::NewWindow, LinkAction::Refuse},
      {"ms-settings:privacy", LinkRequest::NewWindow, LinkAction::Refuse},
      {"javascript:alert(1)", LinkRequest::NewWindow, LinkAction::Refuse},
      {"search-ms:query=x", LinkRequest::Navigation, LinkAction::Refuse},
  };
  // Counts what would be opened, and opens nothing.
  class Counting : public UiExecutor {
   public:
    void post(std::function<void()>) override { ++posted; }
    bool on_ui_thread() const override { return true; }
    int posted = 0;
  } ui;
  for (const auto& c : cases) {
    EXPECT_EQ(win::take_link(c.address, c.request, ui), c.action) << c.address;
  }
  EXPECT_EQ(ui.posted, 0) << "a refused address reached the shell";
  EXPECT_EQ(win::take_link("mailto:ana@example.com", LinkRequest::Navigation, ui), LinkAction::HandToDesktop);
  EXPECT_EQ(win::take_link("https://example.com/", LinkRequest::NewWindow, ui), LinkAction::OpenInBrowser);
  EXPECT_EQ(ui.posted, 2);
}

TEST(WindowsOpen, ADownloadTakesTheFirstFreeNameAndNeverReplacesAFile) {
  test::TempDir dir;
  const auto part = [&](const char* content) {
    const std::filesystem::path p = dir.path() / L".download.part";
    test::write_text(p, content);
    return p;
  };
  test::write_text(dir.path() / L"invoices.csv", "old");

  const auto first = win::name_finished_download(part("new"), dir.path(), "invoices.csv");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->filename(), L"invoices (1).csv");
  EXPECT_EQ(test::read_text(dir.path() / L"invoices.csv"), "old");
  EXPECT_EQ(test::read_text(*first), "new");

  // The site's name is made safe first, and a name beyond ASCII stays as it is.
  const auto odd = win::name_finished_download(part("r"), dir.path(), "..\\..\\r\xc3\xa9sum\xc3\xa9.pdf");
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd->filename(), L"r\u00e9sum\u00e9.pdf");
  EXPECT_EQ(odd->parent_path(), dir.path());

  // A folder that is not there: the error says so, and the part is gone.
  const std::filesystem::path p = part("x");
  const auto failed = win::name_finished_download(p, dir.path() / L"missing", "a.txt");
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(std::filesystem::exists(p));
}

TEST(WindowsOpen, DownloadsGoToTheDownloadsFolder) {
  const std::filesystem::path folder = win::download_folder();
  EXPECT_FALSE(folder.empty());
  EXPECT_EQ(folder.filename(), L"Downloads");
}

}  // namespace
}  // namespace orv
