// Every window the program shows, by label.
#pragma once

#include <optional>
#include <string_view>

namespace orv {

struct WindowRow {
  std::string_view label;
  std::string_view page;  // local page path, "" for `main` (operator app) and `browser-view` (a site)
  std::string_view title;
  int width, height;          // inner size, logical pixels
  int min_width, min_height;  // minimum inner size
};

inline constexpr WindowRow kWindowTable[] = {
    {"main", "", "OrvaneOS", 1280, 800, 900, 600},
    {"pim-local", "/index.html", "Pim — Local Brain", 520, 720, 380, 480},
    {"brain", "/brain.html", "OrvaneOS Brain", 1040, 720, 640, 480},
    {"browser", "/browser.html", "OrvaneOS Browser", 560, 720, 420, 480},
    {"terminal", "/terminal.html", "OrvaneOS Terminal", 960, 620, 480, 320},
    {"browser-view", "", "OrvaneOS Browser — sandboxed", 1100, 800, 520, 400},
};

inline std::optional<WindowRow> window_row(std::string_view label) {
  for (const WindowRow& row : kWindowTable) {
    if (row.label == label) return row;
  }
  return std::nullopt;
}

}  // namespace orv
