/*
 * Checks which engine variables the program sets by default and how it detects the proprietary
 * driver. Both functions get their surroundings as arguments: the first an environment lookup over
 * a map plus a driver flag, the second a root folder to search. The cases can therefore stage any
 * environment and any driver files without touching those of the machine.
 */
#include "platform/linux/web/rendering_defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace orv::gtk {
namespace {

TEST(RenderingDefaults, DmabufRendererOffOnlyUnderNvidiasDriverAndOnlyWhenTheUserDidNotChoose) {
  struct Case {
    bool nvidia;
    std::map<std::string, std::string> env;
    std::vector<std::string> set;
  };
  const Case cases[] = {
      {false, {}, {}},
      {true, {}, {"WEBKIT_DISABLE_DMABUF_RENDERER=1"}},
      // The user's own value wins, whatever it is.
      {true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, {}},
      {true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, {}},
      {false, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, {}},
      // Other engine variables do not stand in for it.
      {true, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, {"WEBKIT_DISABLE_DMABUF_RENDERER=1"}},
  };
  for (const Case& c : cases) {
    // An absent name gives nullopt, while a name set to "" gives an empty string. The row with the
    // empty value needs that difference, because it expects the variable to count as chosen by the
    // user.
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    std::vector<std::string> set;
    for (const RenderingDefault& d : rendering_defaults(env, c.nvidia)) {
      set.push_back(d.variable + "=" + d.value);
      EXPECT_FALSE(d.reason.empty());
    }
    EXPECT_EQ(set, c.set) << "nvidia=" << c.nvidia << " env size " << c.env.size();
  }
}

TEST(RenderingDefaults, FindsTheProprietaryDriverByItsFiles) {
  const auto root = std::filesystem::temp_directory_path() / ("orvane-root-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since an old
  // sys/module/nvidia would fail the first check.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "sys/module/nouveau");
  EXPECT_FALSE(nvidia_proprietary_driver(root));  // the free driver is not it
  std::filesystem::create_directories(root / "sys/module/nvidia");
  EXPECT_TRUE(nvidia_proprietary_driver(root));
  // Without this the module folder would still satisfy the later checks, and proc/driver/nvidia
  // would prove nothing.
  std::filesystem::remove_all(root / "sys/module/nvidia");
  std::filesystem::create_directories(root / "proc/driver/nvidia");
  // The bare proc folder is not enough; the version file inside it is what counts.
  EXPECT_FALSE(nvidia_proprietary_driver(root));
  std::ofstream(root / "proc/driver/nvidia/version") << "NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.183.01\n";
  EXPECT_TRUE(nvidia_proprietary_driver(root));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orv::gtk
