/*
 * Builds a list of variables from the process's own environment and two registry keys.
 * shell_environment gets the three lists from registry_env_sources and passes them to the merge.
 * Each key is measured first, then its values are enumerated through two buffers that are reused
 * and grow on demand. A key that cannot be opened or measured gives an empty list, so a caller
 * cannot tell it from a key without usable values.
 */
#include "platform/windows/registry_env.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace orv::win {
namespace {

// Closes the key on each way out of read_environment_key. The destructor does not check the
// handle, so construct one only after a successful open.
class Key {
 public:
  explicit Key(HKEY key) : key_(key) {}
  ~Key() { ::RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// The text of a string value's data: whole UTF-16 units, up to the first NUL
// (the terminating one, or one inside, where the system's own readers stop).
std::wstring string_data(const std::vector<BYTE>& data, DWORD size) {
  // The division drops an odd trailing byte: 7 bytes give 3 units.
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  if (const size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return text;
}

std::wstring expand(const std::wstring& text) {
  std::wstring out(text.size() + 64, L'\0');
  for (;;) {
    // n is the size needed, NUL included. A text of 10 units starts with room for 74; an answer of
    // 200 grows the buffer to 200 and asks again.
    const DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) return text;
    if (n <= out.size()) {
      out.resize(n - 1);  // n counts the terminating NUL
      return out;
    }
    out.resize(n);
  }
}

}  // namespace

EnvList read_environment_key(HKEY root, const std::wstring& subkey) {
  EnvList out;
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return out;
  const Key key(opened);
  DWORD max_name = 0, max_data = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, &max_data,
                         nullptr, nullptr) != ERROR_SUCCESS) {
    return out;
  }
  // max_name leaves out the NUL, which the call also writes, hence the extra unit.
  std::wstring name(max_name + 1, L'\0');
  std::vector<BYTE> data(max_data + sizeof(wchar_t));
  for (DWORD index = 0;;) {
    // The call overwrites both sizes with what it used, so each try sets them to the full room
    // again.
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    const LSTATUS status =
        ::RegEnumValueW(key.get(), index, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      // A value grew since the key was measured: the same index again with
      // room for it.
      name.resize(name.size() * 2 + 256);
      data.resize(std::max<size_t>(data.size() * 2, data_size + sizeof(wchar_t)));
      continue;
    }
    ++index;
    if (status != ERROR_SUCCESS) continue;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    const std::wstring_view value_name(name.data(), name_size);
    // In an environment entry "=" separates the name from the value, so a name holding one could
    // not be told apart.
    if (value_name.empty() || value_name.find(L'=') != std::wstring_view::npos) continue;
    std::wstring value = string_data(data, data_size);
    if (type == REG_EXPAND_SZ) value = expand(value);
    out.emplace_back(to_utf8(value_name), to_utf8(value));
  }
  return out;
}

EnvSources registry_env_sources(const RegistryEnvKeys& keys) {
  return EnvSources{
      .program = os::environment(),
      .machine = read_environment_key(keys.machine_root, keys.machine),
      .user = read_environment_key(keys.user_root, keys.user),
  };
}

EnvList shell_environment(const RegistryEnvKeys& keys) {
  return merge_shell_environment(registry_env_sources(keys), windows_env_rules());
}

}  // namespace orv::win
