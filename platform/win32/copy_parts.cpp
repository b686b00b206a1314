// The small Win32 file operations the copy steps and deleting share.

#include "platform/win32/copy_parts.h"

#include "platform/win32/system_error.h"

namespace fp::win32 {
namespace {

// Failure leaves its reason in the thread's last error, which Complete reads after
// ClearDeleteOnClose, so no other system call may come between.
bool SetDeleteOnClose(HANDLE handle, BOOLEAN on) {
  FILE_DISPOSITION_INFO disposition{on};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

bool MarkDeleteOnClose(HANDLE handle) { return SetDeleteOnClose(handle, TRUE); }

bool ClearDeleteOnClose(HANDLE handle) { return SetDeleteOnClose(handle, FALSE); }

std::error_code SetTimesAndAttributes(HANDLE handle, const FILETIME& created,
                                      const FILETIME& last_write, DWORD attributes) {
  // Zeroed first because last access and change time are not filled in below, and zero leaves them
  // untouched.
  FILE_BASIC_INFO basic{};
  basic.CreationTime.LowPart = created.dwLowDateTime;
  // The high half is signed here but unsigned in FILETIME; the cast keeps its bits.
  basic.CreationTime.HighPart = static_cast<LONG>(created.dwHighDateTime);
  basic.LastWriteTime.LowPart = last_write.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(last_write.dwHighDateTime);
  // Zero cannot clear attributes; that takes FILE_ATTRIBUTE_NORMAL.
  basic.FileAttributes = attributes;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return LastError();
  return {};
}

}  // namespace fp::win32
