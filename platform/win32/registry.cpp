// The Windows registry.

#include "platform/registry.h"

#include <vector>

#include "base/exceptions.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_owners.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::UniqueRegistryKey;
using win32::W;

namespace {

// Reads text values through an open key it owns; the key is closed when this object is destroyed.
class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(UniqueRegistryKey key) : key_(std::move(key)) {}

  std::u16string ReadString(const std::u16string& name) override {
    // Asks for type and size first, then reads; when the value grows or changes type between the
    // two calls, the loop starts over with fresh sizes.
    for (;;) {
      DWORD type = 0, size = 0;
      // A missing value, a failed query and a value of no bytes all read as empty text; only a
      // value of another type throws.
      if (RegQueryValueExW(key_.get(), W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
          size == 0) {
        return {};
      }
      if (type != REG_SZ && type != REG_EXPAND_SZ) {
        throw ERegistryException(FormatText(u"Invalid data type for '%s'", {name}));
      }
      // Room for a terminator the stored data may lack.
      std::vector<char16_t> data(size / sizeof(char16_t) + 1, u'\0');
      DWORD got = size;
      const LONG result = RegQueryValueExW(key_.get(), W(name), nullptr, &type,
                                           reinterpret_cast<BYTE*>(data.data()), &got);
      if (result == ERROR_MORE_DATA) continue;  // the value grew meanwhile
      if (result != ERROR_SUCCESS) return {};
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;  // replaced meanwhile
      // Ends at the first NUL, stored or spare: "ab" stored as 4 bytes without one gets 4 / 2 + 1
      // = 3 units, the last still zero.
      return std::u16string(data.data());
    }
  }

 private:
  UniqueRegistryKey key_;
};

class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> OpenKey(RegistryRoot root, const std::u16string& path) override {
    const HKEY hive = root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // The system wants a path relative to the hive, so one leading backslash goes: "\Software\X"
    // opens "Software\X".
    const std::u16string relative = !path.empty() && path[0] == u'\\' ? path.substr(1) : path;
    HKEY opened = nullptr;
    // Any refusal, be it a missing key or denied access, gives the caller nullptr.
    if (RegOpenKeyExW(hive, W(relative), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) {
      return nullptr;
    }
    UniqueRegistryKey key(opened);  // owned before anything else can throw
    return std::make_unique<Win32RegistryKey>(std::move(key));
  }
};

}  // namespace

Registry& RealRegistry() {
  static Win32Registry registry;
  return registry;
}

}  // namespace fp
