// Every window the program shows, by label, and what kind of window each is.
#pragma once

#include <optional>
#include <string_view>

namespace orv {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPimLocalLabel = "pim-local";
inline constexpr std::string_view kBrainLabel = "brain";
inline constexpr std::string_view kBrowserLabel = "browser";
inline constexpr std::string_view kTerminalLabel = "terminal";
inline constexpr std::string_view kBrowserViewLabel = "browser-view";

// What a window holds. It decides the window's web profile and what the
// desktop backend attaches to its view.
enum class WindowKind {
  // The operator web app at the configured address, in the local pages'
  // profile. Exactly one row.
  OperatorApp,
  // One of the program's own pages (`page`) on the local scheme.
  LocalPage,
  // Any site, under the browsing policy, in a private profile of its own that
  // keeps no cookies or storage and serves no local pages. Exactly one row.
  BrowsingView,
};

struct WindowRow {
  std::string_view label;
  WindowKind kind;
  std::string_view page;  // local page path; "" for the other kinds
  std::string_view title;
  int width, height;          // inner size, logical pixels
  int min_width, min_height;  // minimum inner size
};

inline constexpr WindowRow kWindowTable[] = {
    {kMainLabel, WindowKind::OperatorApp, "", "OrvaneOS", 1280, 800, 900, 600},
    {kPimLocalLabel, WindowKind::LocalPage, "/index.html", "Pim — Local Brain", 520, 720, 380, 480},
    {kBrainLabel, WindowKind::LocalPage, "/brain.html", "OrvaneOS Brain", 1040, 720, 640, 480},
    {kBrowserLabel, WindowKind::LocalPage, "/browser.html", "OrvaneOS Browser", 560, 720, 420, 480},
    {kTerminalLabel, WindowKind::LocalPage, "/terminal.html", "OrvaneOS Terminal", 960, 620, 480, 320},
    {kBrowserViewLabel, WindowKind::BrowsingView, "", "OrvaneOS Browser — sandboxed", 1100, 800, 520, 400},
};

inline constexpr std::optional<WindowRow> window_row(std::string_view label) {
  for (const WindowRow& row : kWindowTable) {
    if (row.label == label) return row;
  }
  return std::nullopt;
}

inline constexpr int count_rows(WindowKind kind) {
  int n = 0;
  for (const WindowRow& row : kWindowTable) n += row.kind == kind ? 1 : 0;
  return n;
}

// The row of a kind there is exactly one of.
inline constexpr const WindowRow& the_row(WindowKind kind) {
  for (const WindowRow& row : kWindowTable) {
    if (row.kind == kind) return row;
  }
  return kWindowTable[0];  // unreachable: checked below
}

static_assert(count_rows(WindowKind::OperatorApp) == 1);
static_assert(count_rows(WindowKind::BrowsingView) == 1);
static_assert(
    [] {
      for (const WindowRow& row : kWindowTable) {
        if ((row.kind == WindowKind::LocalPage) == row.page.empty()) return false;
      }
      return true;
    }(),
    "local pages, and only they, name a page");

}  // namespace orv
