/*
 * Decides from the environment and from files under /proc and /sys whether the web engine's
 * DMA-BUF renderer has to be off, then writes that decision into the process environment.
 */
#include "platform/linux/web/rendering_defaults.h"

#include <cstdlib>
#include <system_error>

#include "core/log.h"

namespace orv::gtk {

std::vector<RenderingDefault> rendering_defaults(
    const std::function<std::optional<std::string>(const std::string&)>& env, bool nvidia_proprietary) {
  std::vector<RenderingDefault> out;
  // Set at all, even to "0" or "": the user has decided.
  if (nvidia_proprietary && !env("WEBKIT_DISABLE_DMABUF_RENDERER")) {
    out.push_back({"WEBKIT_DISABLE_DMABUF_RENDERER", "1",
                   "NVIDIA's proprietary driver is loaded, where the engine's DMA-BUF renderer shows blank windows"});
  }
  return out;
}

// The joined paths have no leading slash, since joining an absolute path would discard `root`:
// "/tmp/t" gives "/tmp/t/proc/driver/nvidia/version". Either path is enough. With `ec`, a lookup
// that fails counts as absent instead of throwing.
bool nvidia_proprietary_driver(const std::filesystem::path& root) {
  std::error_code ec;
  // nouveau, the free driver, is a module of another name.
  return std::filesystem::exists(root / "proc/driver/nvidia/version", ec) ||
         std::filesystem::exists(root / "sys/module/nvidia", ec);
}

void apply_rendering_defaults() {
  const auto env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  for (const RenderingDefault& d : rendering_defaults(env, nvidia_proprietary_driver())) {
    ::setenv(d.variable.c_str(), d.value.c_str(), 0);
    log::info("rendering", d.variable, "=", d.value, ": ", d.reason);
  }
}

}  // namespace orv::gtk
