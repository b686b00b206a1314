#include "platform/win32/remove_file.h"

#include "platform/win32/copy_parts.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/in_use.h"
#include "platform/win32/long_name.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_names.h"

namespace fp::win32 {
namespace {

// Deletes a file that refused DeleteFileW, when it did so only for its
// read-only attribute. The handle keeps the file the same one from the
// look at its attributes to the delete; the delete happens as it closes.
// false with *code left as it was when the file is not read-only (or cannot
// be opened so); with the delete's reason when that still fails.
bool DeleteReadOnly(const std::u16string& system, DWORD* code) {
  UniqueHandle handle(CreateFileW(W(system), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return false;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle.Get(), FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  const DWORD attributes = basic.FileAttributes;
  if (!(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  // An attributes value of 0 would mean "leave as it is".
  DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
  if (SetTimesAndAttributes(handle.Get(), {}, {}, writable)) return false;
  if (MarkDeleteOnClose(handle.Get(), true)) return true;
  *code = GetLastError();
  SetTimesAndAttributes(handle.Get(), {}, {}, attributes);
  return false;
}

// The refusals a file in use gives a delete: held open without delete
// sharing, mapped by a running program (Windows answers "access denied"
// for an executable that runs, Wine for any running program's file).
bool RefusedAsInUse(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

// The aside name as the caller spells its names: name's own folder part and
// the aside's leaf.
std::u16string GivenForm(const std::u16string& name, const std::u16string& aside) {
  const size_t leaf = aside.find_last_of(u'\\') + 1;
  const size_t folder = name.find_last_of(PathDelimiters());
  return (folder == std::u16string::npos ? std::u16string() : name.substr(0, folder + 1)) +
         aside.substr(leaf);
}

}  // namespace

std::error_code DeleteFile(const std::u16string& system) {
  if (DeleteFileW(W(system))) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && DeleteReadOnly(system, &code)) return {};
  return SystemError(code);
}

std::error_code RemoveWhenFree(const std::u16string& name, Removal* removal) {
  *removal = {};
  std::error_code error;
  const std::u16string system = SystemName(name, error);
  if (error) return error;
  if (IsWindowsDeviceName(system)) return NotRegularError(FileKind::kOther);
  const std::error_code refused = DeleteFile(system);
  if (!refused) return {};
  if (!RefusedAsInUse(static_cast<DWORD>(refused.value()))) return refused;
  // A folder refuses a delete with "access denied" too, and may well be
  // renamed: only a file is handed over.
  const DWORD attributes = GetFileAttributesW(W(system));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return refused;
  }
  std::u16string aside;
  if (const std::error_code moved = RenameAside(system, &aside); moved) {
    // Held open without delete sharing, the file can lose no name while it
    // is held, by a delete or by a rename. One the caller no longer needs
    // may keep it: removal at restart is only a note the system keeps, and
    // otherwise a person removes it once it is let go. (The caller does
    // not wait for the holder: a file may be held for days.)
    const DWORD code = static_cast<DWORD>(moved.value());
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return refused;
    removal->error = refused;
    removal->aside = name;
    removal->fate = MoveFileExW(W(system), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                        ? AsideFate::kHeldUntilRestart
                        : AsideFate::kHeld;
    return {};
  }
  removal->fate = SettleAside(aside, &removal->error);
  removal->aside = GivenForm(name, aside);
  return {};
}

}  // namespace fp::win32
