// How the web engine draws, decided before the toolkit starts. WebKitGTK 2.4x
// composites every page on the GPU and hands finished frames from the web
// process to the window as DMA-BUF buffers, on X11 and Wayland alike. Under
// NVIDIA's proprietary driver that path is known to give blank or white
// windows, so there the program turns the DMA-BUF renderer off (the engine
// then falls back to its shared-memory path). The engine's own environment
// variables, when the user sets them, always win. Main thread, before GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::gtk {

// What the program sets, and why, for the log.
struct RenderingDefault {
  std::string variable;
  std::string value;
  std::string reason;
};

// The variables the program sets itself. `env` reads the environment
// (nullopt: not set); `nvidia_proprietary` says whether that driver is loaded.
std::vector<RenderingDefault> rendering_defaults(
    const std::function<std::optional<std::string>(const std::string&)>& env, bool nvidia_proprietary);

// Whether NVIDIA's proprietary kernel driver is loaded: its files under
// /proc or /sys exist below `root` ("/" on a running system).
bool nvidia_proprietary_driver(const std::filesystem::path& root = "/");

// Decides from the real environment and system, sets the variables (never
// over one the user set) and logs what it did.
void apply_rendering_defaults();

}  // namespace orv::gtk
