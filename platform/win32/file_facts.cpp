// What the Win32 half learns about an open file.

#include "platform/win32/file_facts.h"

#include <winternl.h>

#include "platform/win32/long_name.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide_text.h"

namespace fp::win32 {

UniqueHandle OpenToExamine(const std::u16string& system_name, std::error_code& error) {
  error.clear();
  // Backup semantics let a folder be opened too, so that it can be told
  // apart; no access to the content is asked for, so nothing is locked.
  UniqueHandle handle(CreateFileW(W(system_name), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) error = LastError();
  return handle;
}

// The kind starts as kOther and is raised only at the end, so a failed query returns early with
// kOther and the other fields still at their defaults.
FileFacts Examine(HANDLE handle, Identity identity) {
  FileFacts facts;
  facts.kind = FileKind::kOther;
  if (GetFileType(handle) != FILE_TYPE_DISK) return facts;
  if (identity == Identity::kRead) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return facts;
    facts.attributes = info.dwFileAttributes;
    facts.volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
    // High 2 and low 5 give 0x200000005.
    facts.index = (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    facts.created = info.ftCreationTime;
    facts.last_write = info.ftLastWriteTime;
    facts.size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  } else {
    // Facts read this way keep volume and index at 0, so two of them would pass SameIdentity
    // whatever their files; ReadIdentity must fill them in before such a comparison.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
      return facts;
    }
    facts.attributes = basic.FileAttributes;
    // Both forms count the same 100-nanosecond units, so the halves are copied as they are; only
    // the signed high part needs a cast.
    facts.created.dwLowDateTime = basic.CreationTime.LowPart;
    facts.created.dwHighDateTime = static_cast<DWORD>(basic.CreationTime.HighPart);
    facts.last_write.dwLowDateTime = basic.LastWriteTime.LowPart;
    facts.last_write.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
    facts.size = static_cast<ULONGLONG>(standard.EndOfFile.QuadPart);
  }
  facts.kind =
      (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
  return facts;
}

// On failure facts is left untouched, so an identity of zeros stays zeros.
bool ReadIdentity(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts->volume = info.dwVolumeSerialNumber;
  facts->index = (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool ReadFileIndex(HANDLE handle, ULONGLONG* index) {
  IO_STATUS_BLOCK status{};
  FILE_INTERNAL_INFORMATION internal{};
  // An NTSTATUS below zero is a warning or an error; index is then not written.
  if (NtQueryInformationFile(handle, &status, &internal, sizeof internal, FileInternalInformation) <
      0) {
    return false;
  }
  *index = static_cast<ULONGLONG>(internal.IndexNumber.QuadPart);
  return true;
}

std::u16string FinalName(HANDLE handle, std::error_code& error) {
  error.clear();
  std::u16string name(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(handle, W(name), static_cast<DWORD>(name.size()),
                                                 FILE_NAME_NORMALIZED);
    if (size == 0) {
      error = LastError();
      return {};
    }
    // On success size leaves out the NUL and so is below the buffer's; otherwise it counts the
    // NUL. A name of 300 characters first returns 301 against 260, the buffer grows to 301, and
    // the second call returns 300, to which the name is cut. The loop also covers a name that
    // grows between calls.
    if (size < name.size()) {
      name.resize(size);
      return name;
    }
    name.resize(size);  // too small: size is what is needed, with the NUL
  }
}

// The result is always a prefix of the name, so FindTargetEntry can cut the leaf off at its
// length: "C:\a\b.txt" gives "C:\a\".
std::u16string FolderOf(const std::u16string& system_name) {
  const size_t separator = system_name.find_last_of(u'\\');
  return separator == std::u16string::npos ? std::u16string()
                                           : system_name.substr(0, separator + 1);
}

std::error_code NotRegularError(FileKind kind) {
  if (kind == FileKind::kDirectory) return std::make_error_code(std::errc::is_a_directory);
  return SystemError(ERROR_BAD_DEVICE);
}

}  // namespace fp::win32
