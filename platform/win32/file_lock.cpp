// The Win32 lock between runs (a lock file held open without sharing).

// The lock between runs: the lock file held open with no sharing at all.
// The system closes the handle when the process ends, however it ends, so
// a run that is killed leaves no lock behind.

#include "platform/win32/file_facts.h"
#include "platform/win32/file_swap.h"
#include "platform/win32/long_name.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/windows_names.h"

namespace fp::win32 {
namespace {

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(UniqueHandle handle) : handle_(std::move(handle)) {}

 private:
  UniqueHandle handle_;  // closing it lets the lock go
};

}  // namespace

std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) {
  const std::u16string system = SystemName(name, error);
  if (error) return nullptr;
  if (IsWindowsDeviceName(system)) {
    error = NotRegularError(FileKind::kOther);
    return nullptr;
  }
  // Not inherited (no security attributes): a program this one starts
  // does not hold the lock on. A lock file this user may only read can
  // still be held.
  UniqueHandle handle;
  for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD{GENERIC_READ}}) {
    handle.Reset(
        CreateFileW(W(system), access, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (!handle) {
    const DWORD code = GetLastError();
    // Held by another taker (or anything else that has it open).
    error = code == ERROR_SHARING_VIOLATION
                ? std::make_error_code(std::errc::resource_unavailable_try_again)
                : SystemError(code);
    return nullptr;
  }
  if (const FileKind kind = Examine(handle.Get()).kind; kind != FileKind::kRegular) {
    error = NotRegularError(kind);
    return nullptr;
  }
  return std::make_unique<Win32FileLock>(std::move(handle));
}

}  // namespace fp::win32
