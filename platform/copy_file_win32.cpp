#include "platform/copy_file_win32.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/copy_parts_win32.h"
#include "platform/file_facts_win32.h"
#include "platform/in_use_win32.h"
#include "platform/long_name_win32.h"
#include "platform/system_error_win32.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"
#include "platform/windows_names.h"

namespace fp {
namespace {

// Large enough that a copy costs few calls, small enough for any machine.
constexpr DWORD kCopyBuffer = 1 << 20;

// Attributes a new target takes from its source, as CopyFileW gives them;
// an existing target keeps its own (see kTargetsOwnAttributes).
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

CopyReport Report(CopyOutcome outcome, std::error_code error = {}) { return {outcome, error}; }

bool SetDeleteOnClose(HANDLE handle, bool on) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(on ? TRUE : FALSE)};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// A short name that no copy of this or another process picks at the same
// moment: "~" and eight hex digits, so a temporary is never longer than the
// names the system's own tools make and a target name that fits leaves
// room for it.
std::u16string TemporaryLeaf() {
  static std::atomic<unsigned> counter{0};
  unsigned value = GetCurrentProcessId() * 0x9E3779B1u;
  value ^= (counter++ + 1) * 0x85EBCA6Bu;
  value ^= GetTickCount();
  std::u16string leaf = u"~";
  for (int shift = 28; shift >= 0; shift -= 4) leaf += u"0123456789abcdef"[(value >> shift) & 15];
  return leaf + u".tmp";
}

// The temporary copy beside the target, invisible to anything that comes
// after a crash for as long as the system marks it delete-on-close.
struct Temporary {
  std::u16string name;
  UniqueHandle handle;
  bool marked = false;  // delete-on-close is set: closing the handle removes the file
};

// Creates the temporary in folder. It is opened unshared, with the right to
// delete it, and marked delete-on-close at once; a file system that has no
// such mark (some network servers) gets a plain file that every failure
// path deletes by name.
std::error_code CreateTemporary(const std::u16string& folder, Temporary* temp) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp->name = folder + TemporaryLeaf();
    // WRITE_DAC: the owner may always change the DACL, but only through a
    // handle opened for it.
    temp->handle.Reset(CreateFileW(W(temp->name), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                                   0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (temp->handle) {
      temp->marked = SetDeleteOnClose(temp->handle.Get(), true);
      return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return SystemError(error);
  }
  return SystemError(ERROR_FILE_EXISTS);
}

// Drops a temporary that did not become the target.
void Discard(Temporary* temp) {
  if (temp->handle) {
    if (!temp->marked) temp->marked = SetDeleteOnClose(temp->handle.Get(), true);
    temp->handle.Reset();
    if (temp->marked) return;
  }
  SetFileAttributesW(W(temp->name), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(W(temp->name));
}

std::error_code CopyContent(HANDLE in, HANDLE out) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.get(), kCopyBuffer, &got, nullptr)) return LastError();
    if (got == 0) return {};
    for (DWORD done = 0; done < got;) {
      DWORD written = 0;
      if (!WriteFile(out, buffer.get() + done, got - done, &written, nullptr)) return LastError();
      if (written == 0) return SystemError(ERROR_WRITE_FAULT);
      done += written;
    }
  }
}

// Sets times and attributes; a zero time or attributes value leaves that
// one as it is.
std::error_code SetBasicInfo(HANDLE handle, const FILETIME& created, const FILETIME& last_write,
                             DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.CreationTime.LowPart = created.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(created.dwHighDateTime);
  basic.LastWriteTime.LowPart = last_write.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(last_write.dwHighDateTime);
  basic.FileAttributes = attributes;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return LastError();
  return {};
}

// Gives the temporary the target's DACL, with its protection from what the
// folder passes on: who may use the file stays as the target's owner
// arranged it. The owner stays this process's, as with ReplaceFileW, whose
// result is the replacement file too.
std::error_code TakeSecurity(HANDLE from, HANDLE to) {
  DWORD size = 0;
  GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return LastError();
  const auto descriptor = std::make_unique<char[]>(size);
  if (!GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, descriptor.get(), size, &size) ||
      !SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, descriptor.get())) {
    return LastError();
  }
  return {};
}

// Copies the target's named streams (a zone mark, a thumbnail, data other
// programs keep there) onto the temporary; streams of the content's own are
// not the caller's to drop. Possible only once the temporary is no longer
// marked for deletion.
std::error_code TakeNamedStreams(const std::u16string& from, const std::u16string& to) {
  WIN32_FIND_STREAM_DATA stream;
  const HANDLE find = FindFirstStreamW(W(from), FindStreamInfoStandard, &stream, 0);
  if (find == INVALID_HANDLE_VALUE) return {};  // none, or a file system without streams
  std::error_code error;
  do {
    const std::u16string suffix = FromW(stream.cStreamName);  // ":name:$DATA"
    if (suffix == u"::$DATA") continue;
    UniqueHandle in(CreateFileW(W(from + suffix), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    UniqueHandle out(CreateFileW(W(to + suffix), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in || !out) {
      error = LastError();
      break;
    }
    if ((error = CopyContent(in.Get(), out.Get()))) break;
    if (!FlushFileBuffers(out.Get())) error = LastError();
  } while (!error && FindNextStreamW(find, &stream));
  FindClose(find);
  return error;
}

// Puts a file on disk with its name, as far as the system lets a program
// ask for it: flushing an open file makes NTFS write its metadata and the
// log that holds its rename. Best effort: the target already holds the copy.
void FlushByName(const std::u16string& name) {
  UniqueHandle handle(CreateFileW(W(name), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle) FlushFileBuffers(handle.Get());
}

// True when another program holds name open without letting it be deleted
// or renamed: then no rename can replace it, while a write into it may.
bool HeldWithoutDeleteSharing(const std::u16string& name) {
  UniqueHandle handle(CreateFileW(W(name), DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !handle && GetLastError() == ERROR_SHARING_VIOLATION;
}

// True when any other handle with access to the content is open on name:
// an open that shares nothing then meets a sharing violation. A rename over
// a file open elsewhere is refused even where that handle shares deleting.
bool HeldByAnyone(const std::u16string& name) {
  UniqueHandle handle(
      CreateFileW(W(name), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !handle && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The copy that is not crash-safe: the system's own copy straight onto the
// target, which keeps the target file (its ACL, its identity) and truncates
// and writes it. Taken only where the crash-safe route cannot be. A copy
// that cannot fit in the space the volume has left (with the old target's
// own) is refused before the target is touched, so it is not cut short.
CopyReport CopyInPlace(const std::u16string& source, ULONGLONG source_size,
                       const std::u16string& target, ULONGLONG target_size) {
  ULARGE_INTEGER available{};
  if (source_size > target_size &&
      GetDiskFreeSpaceExW(W(FolderOf(target)), &available, nullptr, nullptr) &&
      source_size - target_size > available.QuadPart) {
    return Report(CopyOutcome::kFailed, SystemError(ERROR_DISK_FULL));
  }
  if (!CopyFileW(W(source), W(target), FALSE)) return Report(CopyOutcome::kFailed, LastError());
  FlushByName(target);
  return Report(CopyOutcome::kCopiedInPlace);
}

struct Target {
  std::u16string name;  // the file finally named, links resolved
  bool exists = false;
  FileFacts facts;
  FILETIME created{};
  UniqueHandle handle;  // open to read its attributes and security, while it exists
};

// Finds the file a target name finally names. A link naming nothing is
// refused: writing there would create a file the caller never named.
CopyReport ResolveTarget(const std::u16string& system_name, Target* target) {
  target->handle.Reset(CreateFileW(W(system_name), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target->handle) {
    const std::error_code error = LastError();
    if (error != std::errc::no_such_file_or_directory) {
      return Report(CopyOutcome::kTargetUnusable, error);
    }
    // GetFileAttributesW does not follow links: an answer means the name
    // is there but leads nowhere.
    if (GetFileAttributesW(W(system_name)) != INVALID_FILE_ATTRIBUTES) {
      return Report(CopyOutcome::kTargetUnusable, error);
    }
    target->name = system_name;
    return Report(CopyOutcome::kCopied);
  }
  target->facts = Examine(target->handle.Get());
  if (target->facts.kind != FileKind::kRegular) {
    return Report(CopyOutcome::kTargetUnusable, NotRegularError(target->facts.kind));
  }
  target->exists = true;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(target->handle.Get(), FileBasicInfo, &basic, sizeof basic)) {
    target->created.dwLowDateTime = basic.CreationTime.LowPart;
    target->created.dwHighDateTime = static_cast<DWORD>(basic.CreationTime.HighPart);
  }
  // The final name puts the temporary beside the file itself, on its
  // volume, when the name given is a link; a system that cannot tell it
  // (some network file systems) gets the name as given.
  std::error_code error;
  target->name = FinalName(target->handle.Get(), error);
  if (target->name.empty()) target->name = system_name;
  return Report(CopyOutcome::kCopied);
}

// Attributes that belong to the file rather than to its content, which an
// existing target keeps.
constexpr DWORD kTargetsOwnAttributes =
    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Makes the temporary the target's equal in all but its content, as
// ReplaceFileW would: security, compression, attributes, creation time.
std::error_code TakeTargetsOwn(const Target& target, HANDLE temp) {
  // FAT volumes and some network servers keep no ACLs: nothing to keep
  // there, and asking would fail every copy onto them.
  DWORD flags = 0;
  const bool acls = GetVolumeInformationByHandleW(target.handle.Get(), nullptr, 0, nullptr, nullptr,
                                                  &flags, nullptr, 0) &&
                    (flags & FILE_PERSISTENT_ACLS);
  if (acls) {
    if (std::error_code error = TakeSecurity(target.handle.Get(), temp)) return error;
  }
  if (target.facts.attributes & FILE_ATTRIBUTE_COMPRESSED) {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 0;
    DeviceIoControl(temp, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                    nullptr);
  }
  return {};
}

// Pauses before another try at the target, with the complete temporary
// marked delete-on-close again meanwhile, so a kill during a wait leaves
// nothing behind; the mark is cleared before the next rename. Where the mark
// cannot be set the pause is made all the same.
bool PauseHoldingTemporary(TargetWait& waiting, const std::error_code& reason, Temporary* temp) {
  temp->handle.Reset(CreateFileW(W(temp->name), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  temp->marked = temp->handle && SetDeleteOnClose(temp->handle.Get(), true);
  const bool again = waiting.PauseAfter(reason);
  if (temp->marked && SetDeleteOnClose(temp->handle.Get(), false)) temp->marked = false;
  // A mark that cannot be cleared: closing drops the file, the tries end.
  if (temp->marked) return false;
  temp->handle.Reset();
  return again;
}

// Gives the complete, flushed temporary the target's place in one rename,
// trying again within the run's wait budget while the target is in use.
CopyReport Expose(Temporary* temp, const std::u16string& source, ULONGLONG source_size,
                  const Target& target, const std::u16string& target_name, DWORD attributes,
                  TargetWait& waiting, InUseWait* wait) {
  // From here to the rename a crash leaves the complete temporary behind:
  // the system renames no file marked for deletion.
  std::error_code error;
  if (SetDeleteOnClose(temp->handle.Get(), false)) {
    temp->marked = false;
  } else {
    error = LastError();
  }
  if (!error && target.exists) error = TakeNamedStreams(target.name, temp->name);
  // Only now: a read-only file cannot be marked delete-on-close.
  if (!error && (attributes & FILE_ATTRIBUTE_READONLY)) {
    error = SetBasicInfo(temp->handle.Get(), {}, {}, attributes);
  }
  if (error) {
    Discard(temp);
    return Report(CopyOutcome::kFailed, error);
  }
  // MoveFileExW opens the temporary itself, by name.
  temp->handle.Reset();
  // One step: the target never goes missing, and a file that took a new
  // target's name meanwhile is never replaced. (ReplaceFileW would keep the
  // target's own properties by itself, but it works in several steps and a
  // crash or failure between them leaves no target at all.)
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (target.exists ? MOVEFILE_REPLACE_EXISTING : 0);
  for (;;) {
    if (MoveFileExW(W(temp->name), W(target.name), flags)) {
      waiting.Succeeded();
      return Report(CopyOutcome::kCopied);
    }
    error = LastError();
    // Refused because another program has the target open (opened
    // meanwhile, or open with delete sharing, which still bars replacing
    // it): a write into it may still be allowed.
    if (target.exists && HeldByAnyone(target.name)) {
      const CopyReport in_place = CopyInPlace(source, source_size, target.name, target.facts.size);
      if (in_place) {
        waiting.Succeeded();
        Discard(temp);
        return in_place;
      }
      error = in_place.error;
    }
    if (!target.exists || !GoesAwayByItself(error, target.name)) break;
    // A running program's file frees itself only when the program ends:
    // when asked, it is renamed aside rather than waited for to the end.
    if (IsMappedFileError(error) || !PauseHoldingTemporary(waiting, error, temp)) {
      waiting.Finish();
      if (ReplaceAside(temp->name, target.name, target_name, wait))
        return Report(CopyOutcome::kCopied);
      ReportHolders(wait, target.name, target_name);
      break;
    }
  }
  Discard(temp);
  return Report(CopyOutcome::kFailed, error);
}

}  // namespace

CopyReport CopyFileWin32(const std::u16string& source_name, const std::u16string& target_name,
                         InUseWait* wait, bool new_name) {
  std::error_code error;
  const std::u16string source = SystemName(source_name, error);
  if (error) return Report(CopyOutcome::kSourceUnusable, error);
  const std::u16string target_system = SystemName(target_name, error);
  if (error) return Report(CopyOutcome::kTargetUnusable, error);
  // A device is never opened: opening a port or a console may change it.
  if (IsWindowsDeviceName(source)) {
    return Report(CopyOutcome::kSourceUnusable, NotRegularError(FileKind::kOther));
  }
  if (IsWindowsDeviceName(target_system)) {
    return Report(CopyOutcome::kTargetUnusable, NotRegularError(FileKind::kOther));
  }

  // The source stays open from here on, shared for reading and deleting
  // only, so the file checked is the file copied and nobody writes it
  // meanwhile.
  UniqueHandle in(CreateFileW(W(source), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr));
  if (!in) return Report(CopyOutcome::kSourceUnusable, LastError());
  const FileFacts from = Examine(in.Get());
  if (from.kind != FileKind::kRegular) {
    return Report(CopyOutcome::kSourceUnusable, NotRegularError(from.kind));
  }

  Target target;
  if (new_name) {
    // Taken as it is: a link or anything else there is neither followed nor
    // replaced (the rename of a new target never replaces either).
    if (GetFileAttributesW(W(target_system)) != INVALID_FILE_ATTRIBUTES) {
      return Report(CopyOutcome::kTargetUnusable, SystemError(ERROR_FILE_EXISTS));
    }
    target.name = target_system;
  } else if (CopyReport resolved = ResolveTarget(target_system, &target); !resolved) {
    return resolved;
  }
  if (target.exists && SameIdentity(from, target.facts)) return Report(CopyOutcome::kSameFile);
  // CopyFileW refuses these too; a caller that hid or protected a file
  // has not asked for it to be overwritten.
  if (target.exists &&
      (target.facts.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))) {
    return Report(CopyOutcome::kFailed, SystemError(ERROR_ACCESS_DENIED));
  }
  if (target.exists) RemoveAsideFiles(FolderOf(target.name));
  // A program that holds the target open with write sharing (a log, a
  // settings file) lets it be written but not replaced. One that shares
  // nothing may let go in a moment: then the copy goes the safe way.
  TargetWait waiting(wait, target_name);
  while (target.exists && HeldWithoutDeleteSharing(target.name)) {
    const CopyReport in_place = CopyInPlace(source, from.size, target.name, target.facts.size);
    if (in_place) {
      waiting.Succeeded();
      return in_place;
    }
    if (!GoesAwayByItself(in_place.error, target.name)) return in_place;
    if (!waiting.PauseAfter(in_place.error)) {
      waiting.Finish();
      ReportHolders(wait, target.name, target_name);
      return in_place;
    }
  }

  Temporary temp;
  error = CreateTemporary(FolderOf(target.name), &temp);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) {
      return Report(CopyOutcome::kTargetUnusable, error);
    }
    // A file that may be written in a folder where no file may be made.
    if (target.exists && error == std::errc::permission_denied) {
      return CopyInPlace(source, from.size, target.name, target.facts.size);
    }
    return Report(CopyOutcome::kFailed, error);
  }
  // A new target takes the source's attributes, as CopyFileW gives them; an
  // existing one keeps its own.
  const DWORD attributes = target.exists ? (target.facts.attributes & kTargetsOwnAttributes)
                                         : (from.attributes & kCarriedAttributes);
  if (target.exists) error = TakeTargetsOwn(target, temp.handle.Get());
  // Nothing of ours may hold the target open when the rename replaces it.
  target.handle.Reset();
  // The size is reserved up front: a full disk shows before any writing,
  // and the file lies in one piece where the system can manage it.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(from.size);
  SetFileInformationByHandle(temp.handle.Get(), FileAllocationInfo, &allocation, sizeof allocation);
  if (!error) error = CopyContent(in.Get(), temp.handle.Get());
  if (!error) {
    error = SetBasicInfo(temp.handle.Get(), target.created, from.last_write,
                         attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // The content reaches the disk before any name shows it.
  if (!error && !FlushFileBuffers(temp.handle.Get())) error = LastError();
  if (error) {
    Discard(&temp);
    return Report(CopyOutcome::kFailed, error);
  }
  return Expose(&temp, source, from.size, target, target_name, attributes, waiting, wait);
}

}  // namespace fp

// The parts a staged copy shares (copy_parts_win32.h).
namespace fp {

DWORD AttributesOfNewTarget(DWORD source_attributes) {
  return source_attributes & kCarriedAttributes;
}

DWORD AttributesKeptByTarget(DWORD target_attributes) {
  return target_attributes & kTargetsOwnAttributes;
}

bool MarkDeleteOnClose(HANDLE handle, bool on) { return SetDeleteOnClose(handle, on); }

std::error_code CopyOpenContent(HANDLE in, HANDLE out) { return CopyContent(in, out); }

std::error_code SetTimesAndAttributes(HANDLE handle, const FILETIME& created,
                                      const FILETIME& last_write, DWORD attributes) {
  return SetBasicInfo(handle, created, last_write, attributes);
}

std::error_code TakeTargetsProperties(HANDLE target, DWORD target_attributes, HANDLE copy) {
  Target borrowed;
  borrowed.handle.Reset(target);
  borrowed.facts.attributes = target_attributes;
  const std::error_code error = TakeTargetsOwn(borrowed, copy);
  borrowed.handle.Release();  // the caller's
  return error;
}

std::error_code CopyNamedStreams(const std::u16string& from, const std::u16string& to) {
  return TakeNamedStreams(from, to);
}

}  // namespace fp
