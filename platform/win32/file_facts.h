// What the Win32 half learns about an open file.
#pragma once

#include <string>
#include <system_error>

#include "platform/file_system.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"

namespace fp::win32 {

// What the Win32 half learns about an open file.
struct FileFacts {
  FileKind kind = FileKind::kMissing;
  DWORD attributes = 0;
  DWORD volume = 0;  // with index: the file's identity, whatever its name
  ULONGLONG index = 0;
  FILETIME created{};
  FILETIME last_write{};
  ULONGLONG size = 0;
};

// Opens an existing file, folder or device by its system name (see
// SystemName) to read its attributes only, links followed. Others may go on
// reading, writing and deleting it meanwhile.
UniqueHandle OpenToExamine(const std::u16string& system_name, std::error_code& error);

// Whether Examine reads a file's identity (its volume and index).
enum class Identity { kRead, kSkip };

// What handle denotes: kRegular only for a disk file that is no folder;
// kOther for anything GetFileType does not report as a disk file (console,
// NUL, pipe, port) and for what has no file information (a volume). Without
// identity, volume and index stay 0: asking the volume's serial number can
// cost more than all the rest (Wine reads the device for it), so a caller
// that rarely needs them skips them and asks ReadIdentity when it does.
FileFacts Examine(HANDLE handle, Identity identity = Identity::kRead);

// Fills in facts' volume and index; false when the system cannot tell.
bool ReadIdentity(HANDLE handle, FileFacts* facts);

// The file's index on its volume alone, asked of the file system without
// the volume's serial number, so at the cost of a plain query: two files
// with different indexes are different files. False when the system
// cannot tell.
bool ReadFileIndex(HANDLE handle, ULONGLONG* index);

// True when both facts name one file.
inline bool SameIdentity(const FileFacts& a, const FileFacts& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The final name of an open file, links resolved, in the "\\?\" form; empty
// when the system cannot tell it (error set).
std::u16string FinalName(HANDLE handle, std::error_code& error);

// The folder part of a system name, with its closing "\"; empty when none.
std::u16string FolderOf(const std::u16string& system_name);

// The error a refused non-regular file gives: a folder is "is a directory",
// anything else "no such device".
std::error_code NotRegularError(FileKind kind);

}  // namespace fp::win32
