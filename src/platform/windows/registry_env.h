// The terminal shell's environment on Windows: the program's own variables
// and the registry's environment keys, the machine's and the user's, merged
// by the Windows rules (harness_term/shell_env.h). Any thread.
#pragma once

#include <string>

#include "harness_term/shell_env.h"
#include "platform/windows/wide.h"

namespace orv::win {

// Where the two sources live; tests name keys of their own.
struct RegistryEnvKeys {
  HKEY machine_root = HKEY_LOCAL_MACHINE;
  std::wstring machine = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
  HKEY user_root = HKEY_CURRENT_USER;
  std::wstring user = L"Environment";
};

// The string values of one key as variables, in the order the registry
// lists them, in UTF-8: a REG_SZ as it stands, a REG_EXPAND_SZ expanded
// against this process's environment (ExpandEnvironmentStringsW; as it
// stands when that fails). Values of other types, the key's unnamed value and
// names that hold "=" are skipped; a value ends at its first NUL. Nothing
// when the key cannot be opened.
EnvList read_environment_key(HKEY root, const std::wstring& subkey);

// This process's environment and both keys, as the merge takes them.
EnvSources registry_env_sources(const RegistryEnvKeys& keys = {});

// The environment a terminal shell starts with: registry_env_sources merged
// by windows_env_rules().
EnvList shell_environment(const RegistryEnvKeys& keys = {});

}  // namespace orv::win
