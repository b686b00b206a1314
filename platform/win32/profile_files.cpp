// The system's profile functions (GetPrivateProfileStringW and kin).

#include "platform/profile_files.h"

#include <vector>

#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide_text.h"

namespace fp {

using win32::FromW;
using win32::LastError;
using win32::W;

namespace {

// Values are read through a buffer of this many characters, so a longer
// value comes back cut to one character less.
constexpr DWORD kValueBuffer = 2048;

class Win32ProfileFiles final : public ProfileFiles {
 public:
  std::u16string ReadString(const std::u16string& file, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def) override {
    wchar_t buffer[kValueBuffer];
    const DWORD length =
        GetPrivateProfileStringW(W(section), W(key), W(def), buffer, kValueBuffer, W(file));
    return FromW(buffer, length);
  }

  std::vector<std::u16string> ReadSectionKeys(const std::u16string& file,
                                              const std::u16string& section) override {
    // The names come as a list of NUL-ended strings; a result two short of
    // the buffer size means the list did not fit.
    std::vector<wchar_t> buffer(16384);
    DWORD length;
    for (;;) {
      length = GetPrivateProfileStringW(W(section), nullptr, L"", buffer.data(),
                                        static_cast<DWORD>(buffer.size()), W(file));
      if (length + 2 < buffer.size()) break;
      buffer.resize(buffer.size() * 2);
    }
    // A key with an empty name comes as an empty string inside the list; it
    // is skipped, not taken for the list's end, so no later key is lost.
    std::vector<std::u16string> keys;
    const auto* list = reinterpret_cast<const char16_t*>(buffer.data());
    for (DWORD start = 0; start < length;) {
      std::u16string key(list + start);
      start += static_cast<DWORD>(key.size()) + 1;
      if (!key.empty()) keys.push_back(std::move(key));
    }
    return keys;
  }

  FileResult WriteString(const std::u16string& file, const std::u16string& section,
                         const std::u16string& key, const std::u16string& value) override {
    if (WritePrivateProfileStringW(W(section), W(key), W(value), W(file))) return {};
    return LastError();
  }
};

}  // namespace

ProfileFiles* SystemProfileFiles() {
  static Win32ProfileFiles profile_files;
  return &profile_files;
}

}  // namespace fp
