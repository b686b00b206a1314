// The system form of a name for the Win32 file functions.

#include "platform/win32/long_name.h"

#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_names.h"

namespace fp::win32 {

std::u16string SystemName(const std::u16string& name, std::error_code& error) {
  error.clear();
  if (name.find(u'\0') != std::u16string::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  if (name.empty()) {
    error = SystemError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  // No name on Windows is longer than 32,767 units, and a longer one must not
  // reach GetFullPathNameW, whose lengths cannot hold it.
  if (name.size() > 32767) {
    error = SystemError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  // The extended form is the caller's word that the name is exact: it is
  // neither made full nor cleaned.
  if (name.starts_with(u"\\\\?\\")) return name;
  std::u16string full(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = GetFullPathNameW(W(name), static_cast<DWORD>(full.size()), W(full), nullptr);
    if (size == 0) {
      error = LastError();
      return {};
    }
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);  // too small: size is what is needed, with the NUL
  }
  // Wildcards are never part of a file's name; a name holding one must not
  // be matched against the folder's files by any layer below.
  if (full.find_first_of(u"*?", full.starts_with(u"\\\\?\\") ? 4 : 0) != std::u16string::npos) {
    error = SystemError(ERROR_INVALID_NAME);
    return {};
  }
  return ExtendedLengthName(full);
}

SystemNamePair SystemNames(const std::u16string& from, const std::u16string& to,
                           std::error_code& error) {
  SystemNamePair names;
  names.from = SystemName(from, error);
  if (!error) names.to = SystemName(to, error);
  return names;
}

}  // namespace fp::win32
