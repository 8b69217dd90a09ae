// The terminal shell's environment from the registry: values written for the
// test into keys of its own and into the user's real environment key (under
// names of the test's own, removed afterwards), read back and merged.
#include "platform/windows/registry_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/text.h"

namespace orv {
namespace {

std::optional<std::string> value_of(const EnvList& env, std::string_view name) {
  const std::string* value = find_env(env, name, NameRule::CaseInsensitive);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

void set_string(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const std::wstring& value) {
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  ASSERT_EQ(::RegSetKeyValueW(root, key.c_str(), name, type, value.c_str(), bytes), ERROR_SUCCESS);
}

void set_dword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  ASSERT_EQ(::RegSetKeyValueW(root, key.c_str(), name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

std::wstring suffix() { return std::to_wstring(::GetCurrentProcessId()); }

// Keys of the test's own under HKEY_CURRENT_USER, standing for the machine's
// and the user's, removed with everything in them.
class RegistryEnv : public ::testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

  const std::wstring base_ = L"Software\\OrvaneOS tests\\registry env " + suffix();
  const win::RegistryEnvKeys keys_{HKEY_CURRENT_USER, base_ + L"\\machine", HKEY_CURRENT_USER, base_ + L"\\user"};
};

TEST_F(RegistryEnv, ReadsTheStringValuesOfAKey) {
  const std::wstring& user = keys_.user;
  set_string(HKEY_CURRENT_USER, user, L"PLAIN", REG_SZ, L"caf\u00e9 %USERPROFILE%");
  set_string(HKEY_CURRENT_USER, user, L"Expanded", REG_EXPAND_SZ, L"%USERPROFILE%\\notes;%ORVANE_SURELY_UNSET%");
  set_string(HKEY_CURRENT_USER, user, L"EMPTY", REG_SZ, L"");
  set_dword(HKEY_CURRENT_USER, user, L"NUMBER", 7);
  set_string(HKEY_CURRENT_USER, user, L"LIST", REG_MULTI_SZ, std::wstring(L"a\0b\0", 4));
  set_string(HKEY_CURRENT_USER, user, nullptr, REG_SZ, L"the key's unnamed value");
  // A value whose data holds a NUL ends there, as the system's readers read it.
  set_string(HKEY_CURRENT_USER, user, L"CUT", REG_SZ, std::wstring(L"kept\0dropped", 12));

  const std::string profile = os::env("USERPROFILE").value_or("");
  ASSERT_FALSE(profile.empty());
  const EnvList expected = {
      {"PLAIN", "caf\xC3\xA9 %USERPROFILE%"},
      {"Expanded", profile + "\\notes;%ORVANE_SURELY_UNSET%"},
      {"EMPTY", ""},
      {"CUT", "kept"},
  };
  EnvList read = win::read_environment_key(HKEY_CURRENT_USER, user);
  std::sort(read.begin(), read.end());
  EnvList sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(read, sorted);

  EXPECT_TRUE(win::read_environment_key(HKEY_CURRENT_USER, base_ + L"\\no such key").empty());
}

TEST_F(RegistryEnv, MergesTheMachineAndTheUserKeys) {
  set_string(HKEY_CURRENT_USER, keys_.machine, L"Path", REG_EXPAND_SZ, L"%SystemRoot%\\system32");
  set_string(HKEY_CURRENT_USER, keys_.machine, L"UserName", REG_SZ, L"whoever set the machine up");
  set_string(HKEY_CURRENT_USER, keys_.machine, L"ORVANE_SHARED", REG_SZ, L"machine");
  set_string(HKEY_CURRENT_USER, keys_.user, L"PATH", REG_SZ, L"C:\\user\\bin");
  set_string(HKEY_CURRENT_USER, keys_.user, L"orvane_shared", REG_SZ, L"user");

  EnvSources sources = win::registry_env_sources(keys_);
  ASSERT_FALSE(sources.program.empty());
  EXPECT_EQ(value_of(sources.machine, "UserName"), "whoever set the machine up");
  // Without the program's own Path, the user's is appended to the machine's.
  std::erase_if(sources.program, [](const auto& variable) { return text::to_lower_ascii(variable.first) == "path"; });
  const EnvList env = merge_shell_environment(sources, windows_env_rules());
  const std::string system_root = os::env("SystemRoot").value_or("");
  ASSERT_FALSE(system_root.empty());
  EXPECT_EQ(value_of(env, "Path"), system_root + "\\system32;C:\\user\\bin");
  EXPECT_EQ(value_of(env, "ORVANE_SHARED"), "user");
  EXPECT_NE(value_of(env, "USERNAME"), "whoever set the machine up");
  EXPECT_EQ(value_of(env, "USERNAME"), os::env("USERNAME"));
}

TEST_F(RegistryEnv, AKeyThatCannotBeOpenedIsSkipped) {
  set_string(HKEY_CURRENT_USER, keys_.user, L"ORVANE_FROM_USER", REG_SZ, L"yes");
  win::RegistryEnvKeys keys = keys_;
  keys.machine = base_ + L"\\no such key";
  const EnvList env = win::shell_environment(keys);
  EXPECT_EQ(value_of(env, "ORVANE_FROM_USER"), "yes");
  EXPECT_EQ(value_of(env, "TERM"), "xterm-256color");
}

// The real keys: what the user defines after the program started reaches a
// new shell; what the program has keeps the program's value.
TEST(RegistryEnvReal, AddsWhatTheProgramLacksAndKeepsWhatItHas) {
  const std::wstring prefix = L"ORVANE_TEST_" + suffix() + L"_";
  const std::wstring added = prefix + L"ADDED", expanded = prefix + L"EXPANDED", number = prefix + L"NUMBER",
                     kept = prefix + L"KEPT";
  struct Cleanup {
    std::vector<std::wstring> names;
    ~Cleanup() {
      for (const auto& name : names) ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", name.c_str());
      ::SetEnvironmentVariableW(names.back().c_str(), nullptr);
    }
  } cleanup{{added, expanded, number, kept}};
  set_string(HKEY_CURRENT_USER, L"Environment", added.c_str(), REG_SZ, L"from the registry");
  set_string(HKEY_CURRENT_USER, L"Environment", expanded.c_str(), REG_EXPAND_SZ, L"%USERPROFILE%\\x");
  set_dword(HKEY_CURRENT_USER, L"Environment", number.c_str(), 1);
  set_string(HKEY_CURRENT_USER, L"Environment", kept.c_str(), REG_SZ, L"the registry's");
  ASSERT_TRUE(::SetEnvironmentVariableW(kept.c_str(), L"the program's"));
  const std::optional<std::string> term = os::env("TERM");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TERM", L"dumb"));

  const EnvList env = win::shell_environment();
  const auto name = [](const std::wstring& wide) { return win::to_utf8(wide); };
  EXPECT_EQ(value_of(env, name(added)), "from the registry");
  EXPECT_EQ(value_of(env, name(expanded)), os::env("USERPROFILE").value_or("?") + "\\x");
  EXPECT_EQ(value_of(env, name(number)), std::nullopt);
  EXPECT_EQ(value_of(env, name(kept)), "the program's");
  EXPECT_EQ(value_of(env, "Path"), os::env("Path"));
  EXPECT_EQ(value_of(env, "TERM"), "xterm-256color");
  // The machine's key is read too: the system defines its command
  // interpreter there.
  EXPECT_TRUE(value_of(win::registry_env_sources().machine, "ComSpec"));
  ::SetEnvironmentVariableW(L"TERM", term ? win::to_wide(*term).c_str() : nullptr);
}

}  // namespace
}  // namespace orv
