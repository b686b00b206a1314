// The Win32 services for a transaction over many files.

// Identities, resolved targets, staged copies, renames without
// write-through, and the flush of a folder that makes many renames durable.

#include "platform/win32/file_swap.h"

#include <cstring>

#include "platform/win32/copy_context.h"
#include "platform/win32/copy_steps.h"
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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

CopyReport Report(CopyOutcome outcome, std::error_code error = {}) { return {outcome, error}; }

// The system form of name, refusing a device (opening a port or a console
// may change it).
std::u16string DiskName(const std::u16string& name, std::error_code& error) {
  std::u16string system = SystemName(name, error);
  if (!error && IsWindowsDeviceName(system)) error = NotRegularError(FileKind::kOther);
  return error ? std::u16string() : system;
}

// A folder that is no link: what a rename must never replace or move.
bool IsPlainFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

namespace {

// The identity of the file handle is open on.
std::error_code IdentityByHandle(HANDLE handle, FileId* id) {
  // 128-bit ids where the volume has them (ReFS needs them to be unique).
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof info.FileId.Identifier);
    std::memcpy(halves, info.FileId.Identifier, sizeof halves);
    *id = FileId{info.VolumeSerialNumber, halves[1], halves[0]};
    return {};
  }
  BY_HANDLE_FILE_INFORMATION basic;
  if (!GetFileInformationByHandle(handle, &basic)) return LastError();
  *id = FileId{basic.dwVolumeSerialNumber, 0,
               (uint64_t{basic.nFileIndexHigh} << 32) | basic.nFileIndexLow};
  return {};
}

// ResolveTarget's work; *id is the identity of an existing target
// (links followed, so the file's own), and stays as it was for a new one.
std::error_code Resolve(const std::u16string& target, std::u16string* resolved, FileId* id,
                        bool* exists) {
  std::error_code error;
  const std::u16string system = DiskName(target, error);
  if (error) return error;
  UniqueHandle handle(CreateFileW(W(system), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    error = LastError();
    // A name that is there but cannot be opened through (a link naming
    // nothing) is refused, as by the copy; only a free name is new.
    if (error != std::errc::no_such_file_or_directory ||
        GetFileAttributesW(W(system)) != INVALID_FILE_ATTRIBUTES) {
      return error;
    }
    const DWORD folder = GetFileAttributesW(W(FolderOf(system)));
    if (folder == INVALID_FILE_ATTRIBUTES) return LastError();
    if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::make_error_code(std::errc::not_a_directory);
    }
    // Full (a journal keeps it for a run that may work in another folder).
    *resolved = system;
    *exists = false;
    return {};
  }
  const FileFacts facts = Examine(handle.Get());
  if (facts.kind != FileKind::kRegular) return NotRegularError(facts.kind);
  // The copy refuses these too: a caller that hid or protected a file has
  // not asked for it to be replaced.
  if (facts.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) {
    return SystemError(ERROR_ACCESS_DENIED);
  }
  if (id) {
    if (const std::error_code known = IdentityByHandle(handle.Get(), id)) return known;
  }
  *exists = true;
  const DWORD own = GetFileAttributesW(W(system));
  if (own == INVALID_FILE_ATTRIBUTES || !(own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *resolved = system;
    return {};
  }
  // Through a link: the file's final name, so what is put beside it lies
  // on its volume.
  std::u16string final_name = FinalName(handle.Get(), error);
  if (final_name.empty()) return error;
  *resolved = std::move(final_name);
  return {};
}

}  // namespace

std::error_code IdentityOf(const std::u16string& name, FileId* id) {
  std::error_code error;
  const std::u16string system = DiskName(name, error);
  if (error) return error;
  // The name itself: a link or junction has an identity of its own.
  UniqueHandle handle(
      CreateFileW(W(system), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return LastError();
  return IdentityByHandle(handle.Get(), id);
}

std::error_code ResolveTarget(const std::u16string& target, std::u16string* resolved) {
  bool exists = false;
  return Resolve(target, resolved, nullptr, &exists);
}

std::error_code FindTargetEntry(const std::u16string& target, TargetEntry* entry) {
  std::u16string resolved;
  FileId id;
  bool exists = false;
  if (const std::error_code error = Resolve(target, &resolved, &id, &exists)) return error;
  // The folder itself, through every link or junction on the way to it.
  const std::u16string folder = FolderOf(resolved);
  UniqueHandle handle(CreateFileW(W(folder), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return LastError();
  if (const std::error_code error = IdentityByHandle(handle.Get(), &entry->folder)) return error;
  // Names in a folder are compared without regard to case, as the file
  // system's own table folds them: in capitals, as the plain batch keys them.
  entry->leaf = resolved.substr(folder.size());
  if (!entry->leaf.empty()) CharUpperBuffW(W(entry->leaf), static_cast<DWORD>(entry->leaf.size()));
  entry->exists = exists;
  entry->id = exists ? id : FileId{};
  entry->resolved = std::move(resolved);
  return {};
}

CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                     const std::u16string& like, CopyProgress* progress) {
  // The copy steps of any copy, written under the stage's own name and
  // never renamed: until it is complete, a crash or kill leaves nothing
  // behind.
  CopyContext context(Closing::kAtOnce);
  context.ReportCopyProgress(progress);
  StagedCopy staged =
      Write(context, Prepare(context, source, stage, Naming::kStage, like), nullptr, {});
  if (staged.report.outcome != CopyOutcome::kPending) return staged.report;
  std::error_code error;
  if (!FlushFileBuffers(staged.temp.handle.Get())) {
    error = LastError();
    Discard(&staged.temp);
  } else {
    error = Complete(staged);
  }
  if (error) return Report(CopyOutcome::kFailed, error);
  return Report(CopyOutcome::kCopied);
}

std::error_code RenameFile(const std::u16string& source, const std::u16string& target,
                           InUseWait* wait) {
  std::error_code error;
  const std::u16string from = DiskName(source, error);
  if (error) return error;
  const std::u16string to = DiskName(target, error);
  if (error) return error;
  const DWORD source_attributes = GetFileAttributesW(W(from));
  if (source_attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (IsPlainFolder(source_attributes) || IsPlainFolder(GetFileAttributesW(W(to)))) {
    return NotRegularError(FileKind::kDirectory);
  }
  // No write-through: the caller flushes once for many renames
  // (SyncNames). A file held open without delete sharing refuses the
  // rename; that may end in a moment, so it is tried again within the
  // run's budget. A running program's file is renamed aside only where
  // the run allows it, as for any copy.
  TargetWait waiting(wait, target);
  return RenameWhenFree(from, to, target, MOVEFILE_REPLACE_EXISTING, waiting, wait);
}

std::error_code PlaceStaged(const std::u16string& stage, const std::u16string& target,
                            InUseWait* wait) {
  std::error_code error;
  const std::u16string from = DiskName(stage, error);
  if (error) return error;
  const std::u16string to = DiskName(target, error);
  if (error) return error;
  // Without MOVEFILE_REPLACE_EXISTING the move takes a free name only: a
  // file or folder put there since the caller looked fails it, so no look
  // at the names' attributes is needed. The staged copy held open for a
  // moment (a scanner) is waited for as any rename.
  TargetWait waiting(wait, target);
  error = RenameWhenFree(from, to, target, 0, waiting, wait);
  if (error.value() == ERROR_ALREADY_EXISTS) return SystemError(ERROR_FILE_EXISTS);
  return error;
}

std::error_code LinkFile(const std::u16string& existing, const std::u16string& link) {
  std::error_code error;
  const std::u16string from = DiskName(existing, error);
  if (error) return error;
  const std::u16string to = DiskName(link, error);
  if (error) return error;
  // Only a plain file gets a second name: a reparse point (a link or
  // junction) is refused rather than followed.
  const DWORD attributes = GetFileAttributesW(W(from));
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return NotRegularError(attributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::kDirectory
                                                                 : FileKind::kOther);
  }
  // Never replaces a file named link (ERROR_ALREADY_EXISTS); FAT and other
  // file systems of one name per file refuse it (ERROR_INVALID_FUNCTION).
  if (!CreateHardLinkW(W(to), W(from), nullptr)) return LastError();
  return {};
}

std::error_code SyncNames(const std::u16string& name) {
  std::error_code error;
  const std::u16string system = DiskName(name, error);
  if (error) return error;
  // Flushing a folder opened for writing makes NTFS write its log, which
  // holds the folder's entries; a folder that may not be opened so is
  // reached through the file, whose flush writes the same log.
  UniqueHandle folder(CreateFileW(W(FolderOf(system)), GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder && FlushFileBuffers(folder.Get())) return {};
  error = LastError();
  if (!folder &&
      (error == std::errc::no_such_file_or_directory || error.value() == ERROR_PATH_NOT_FOUND)) {
    return error;
  }
  UniqueHandle file(CreateFileW(W(system), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (file && FlushFileBuffers(file.Get())) return {};
  return error;
}

std::error_code ListNames(const std::u16string& folder, std::u16string_view prefix,
                          std::vector<std::u16string>* leaves) {
  std::error_code error;
  std::u16string pattern = SystemName(folder.empty() ? u"." : folder, error);
  if (error) return error;
  if (!pattern.empty() && pattern.back() != u'\\') pattern += u'\\';
  pattern.append(prefix).append(u"*");
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW(W(pattern), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    error = LastError();
    return error.value() == ERROR_FILE_NOT_FOUND ? std::error_code() : error;
  }
  do {
    // The pattern also matches short names: only a long name that starts
    // so counts.
    const std::u16string leaf = FromW(found.cFileName);
    if (leaf != u"." && leaf != u".." && leaf.starts_with(prefix)) leaves->push_back(leaf);
  } while (FindNextFileW(find, &found));
  error = LastError();
  FindClose(find);
  return error.value() == ERROR_NO_MORE_FILES ? std::error_code() : error;
}

}  // namespace fp::win32
