// The steps of a Win32 copy: Prepare, Write, Complete, Expose and Discard.

#include "platform/win32/copy_steps.h"

#include <atomic>
#include <memory>
#include <utility>

#include "platform/progress_tally.h"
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

// Attributes a new target takes from its source, as CopyFileW gives them;
// an existing target keeps its own (see kTargetsOwnAttributes).
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Attributes that belong to the file rather than to its content, which an
// existing target keeps.
constexpr DWORD kTargetsOwnAttributes =
    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

CopyReport Report(CopyOutcome outcome, std::error_code error = {}) { return {outcome, error}; }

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

// Creates the temporary in folder. It is opened with the right to delete
// it, shared for nothing but its rename (so the rename can be made while
// this handle stays open and the handle closed afterwards, away from the
// copying), and marked delete-on-close at once; a file system that has no
// such mark (some network servers) gets a plain file that every failure
// path deletes by name.
std::error_code CreateTemporary(const std::u16string& folder, Temporary* temp) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    temp->name = folder + TemporaryLeaf();
    // WRITE_DAC: the owner may always change the DACL, but only through a
    // handle opened for it.
    temp->handle.Reset(CreateFileW(W(temp->name), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                                   FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (temp->handle) {
      temp->marked = MarkDeleteOnClose(temp->handle.Get());
      return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return SystemError(error);
  }
  return SystemError(ERROR_FILE_EXISTS);
}

// Creates a stage under its own name, which must be free (a link there is
// never followed): shared for nothing, as it is never renamed while open,
// and marked delete-on-close at once as a temporary is.
std::error_code CreateStage(const std::u16string& name, Temporary* temp) {
  temp->handle.Reset(CreateFileW(
      W(name), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!temp->handle) return LastError();
  temp->name = name;  // only now: a failure must not delete whatever else had the name
  temp->marked = MarkDeleteOnClose(temp->handle.Get());
  return {};
}

// Copies size bytes (the source's whole length: nobody may write it while
// it is open) through buffer; stops early at an end of file. What is written
// is told to progress (null: nobody).
std::error_code CopyContent(HANDLE in, HANDLE out, char* buffer, ULONGLONG size,
                            CopyProgress* progress) {
  ProgressTally tally(progress);
  for (ULONGLONG left = size;;) {
    if (size != 0 && left == 0) return {};
    // Where the length is not known (0), reads go on to the end.
    const DWORD want = size == 0 || left > CopyContext::kBufferSize ? CopyContext::kBufferSize
                                                                    : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(in, buffer, want, &got, nullptr)) return LastError();
    if (got == 0) return {};
    for (DWORD done = 0; done < got;) {
      DWORD written = 0;
      if (!WriteFile(out, buffer + done, got - done, &written, nullptr)) return LastError();
      if (written == 0) return SystemError(ERROR_WRITE_FAULT);
      done += written;
    }
    tally.Add(got);
    left = got < left ? left - got : 0;
  }
}

// Reads the DACL of an open file into dacl, through the run's buffer.
std::error_code ReadDacl(HANDLE from, std::vector<char>& buffer, std::vector<char>* dacl) {
  if (buffer.size() < 512) buffer.resize(512);
  DWORD size = 0;
  while (!GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return LastError();
    buffer.resize(size);
  }
  dacl->assign(buffer.begin(), buffer.begin() + size);
  return {};
}

// True when the open file has streams besides its content (a zone mark, a
// thumbnail, data other programs keep there). Asked of the handle, so the
// name is not looked up again; a file system that cannot tell has none.
bool HasNamedStreams(HANDLE handle) {
  alignas(FILE_STREAM_INFO) char buffer[1024];
  if (!GetFileInformationByHandleEx(handle, FileStreamInfo, buffer, sizeof buffer)) {
    return GetLastError() == ERROR_MORE_DATA;  // more than fits: more than the content
  }
  const auto* first = reinterpret_cast<const FILE_STREAM_INFO*>(buffer);
  const std::wstring_view name(first->StreamName, first->StreamNameLength / sizeof(wchar_t));
  return first->NextEntryOffset != 0 || name != L"::$DATA";
}

// Copies the target's named streams onto the temporary; streams of the
// content's own are not the caller's to drop. Possible only once the
// temporary is no longer marked for deletion.
std::error_code TakeNamedStreams(const std::u16string& from, const std::u16string& to) {
  WIN32_FIND_STREAM_DATA stream;
  const HANDLE find = FindFirstStreamW(W(from), FindStreamInfoStandard, &stream, 0);
  if (find == INVALID_HANDLE_VALUE) return {};  // none, or a file system without streams
  const auto buffer = std::make_unique_for_overwrite<char[]>(CopyContext::kBufferSize);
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
    // A named stream is no part of the content the run counts.
    if ((error = CopyContent(in.Get(), out.Get(), buffer.get(), 0, nullptr))) break;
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
// What the system's copy tells of its content (stream 1; named streams are
// no part of what the run counts), handed to the run's CopyProgress.
struct InPlaceProgress {
  explicit InPlaceProgress(CopyProgress* progress) : tally(progress) {}
  ProgressTally tally;
  ULONGLONG told = 0;
};

DWORD CALLBACK TellInPlaceProgress(LARGE_INTEGER /*total_size*/, LARGE_INTEGER /*total_moved*/,
                                   LARGE_INTEGER /*stream_size*/, LARGE_INTEGER stream_moved,
                                   DWORD stream, DWORD /*reason*/, HANDLE /*from*/, HANDLE /*to*/,
                                   LPVOID data) {
  auto* const progress = static_cast<InPlaceProgress*>(data);
  const auto moved = static_cast<ULONGLONG>(stream_moved.QuadPart);
  if (stream == 1 && moved > progress->told) {
    progress->tally.Add(static_cast<int64_t>(moved - progress->told));
    progress->told = moved;
  }
  return PROGRESS_CONTINUE;
}

CopyReport CopyInPlace(const std::u16string& source, ULONGLONG source_size,
                       const std::u16string& target, ULONGLONG target_size,
                       CopyProgress* progress) {
  ULARGE_INTEGER available{};
  if (source_size > target_size &&
      GetDiskFreeSpaceExW(W(FolderOf(target)), &available, nullptr, nullptr) &&
      source_size - target_size > available.QuadPart) {
    return Report(CopyOutcome::kFailed, SystemError(ERROR_DISK_FULL));
  }
  // The system's copy tells how far it has come only when someone hears of it.
  InPlaceProgress told(progress);
  if (!CopyFileExW(W(source), W(target), progress ? TellInPlaceProgress : nullptr, &told, nullptr,
                   0)) {
    return Report(CopyOutcome::kFailed, LastError());
  }
  // A system whose copy calls no progress routine (Wine) is told all of it
  // at the end.
  if (told.told < source_size) told.tally.Add(static_cast<int64_t>(source_size - told.told));
  FlushByName(target);
  return Report(CopyOutcome::kCopiedInPlace);
}

// Opens the target to examine it and to read what it keeps of its own.
// DELETE is asked for too: an open that asks for it fails with a sharing
// violation exactly when another program holds the target without delete
// sharing, so the one open also tells whether a rename can replace it.
// Where DELETE itself is refused, the target is opened without it.
UniqueHandle OpenTarget(const std::u16string& name, bool* held) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD kExamine = FILE_READ_ATTRIBUTES | READ_CONTROL;
  UniqueHandle handle(CreateFileW(W(name), kExamine | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle) return handle;
  const DWORD refused = GetLastError();
  if (refused != ERROR_SHARING_VIOLATION && refused != ERROR_ACCESS_DENIED) return handle;
  *held = refused == ERROR_SHARING_VIOLATION;
  handle.Reset(CreateFileW(W(name), kExamine, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle;
}

// Finds the file a target name finally names and what it keeps of its own.
// A missing target costs this one look-up: whether the name is a link that
// leads nowhere shows only if the rename finds it taken.
void ResolveTarget(CopyContext& context, const std::u16string& system_name,
                   PreparedCopy* prepared) {
  TargetFile& target = prepared->target;
  UniqueHandle handle = OpenTarget(system_name, &target.held);
  if (!handle) {
    const std::error_code error = LastError();
    if (error != std::errc::no_such_file_or_directory) {
      prepared->report = Report(CopyOutcome::kTargetUnusable, error);
    }
    target.name = system_name;
    prepared->volume = &context.VolumeOf(FolderOf(target.name));
    return;
  }
  target.facts = Examine(handle.Get(), Identity::kSkip);
  if (target.facts.kind != FileKind::kRegular) {
    prepared->report = Report(CopyOutcome::kTargetUnusable, NotRegularError(target.facts.kind));
    return;
  }
  target.exists = true;
  // The final name puts the temporary beside the file itself, on its
  // volume, when the name given is a link; a system that cannot tell it
  // (some network file systems) gets the name as given.
  std::error_code error;
  target.name = FinalName(handle.Get(), error);
  if (target.name.empty()) target.name = system_name;
  target.like = target.name;
  prepared->volume = &context.VolumeOf(FolderOf(target.name));
  // One file under two names shows the same size, time and index on its
  // volume: only then is its full identity asked for, which costs more
  // than the rest of a small copy (the volume's serial number).
  ULONGLONG from_index = 0, target_index = 0;
  if (prepared->from.size == target.facts.size &&
      CompareFileTime(&prepared->from.last_write, &target.facts.last_write) == 0 &&
      (!ReadFileIndex(prepared->in.Get(), &from_index) ||
       !ReadFileIndex(handle.Get(), &target_index) || from_index == target_index) &&
      ReadIdentity(prepared->in.Get(), &prepared->from) &&
      ReadIdentity(handle.Get(), &target.facts) && SameIdentity(prepared->from, target.facts)) {
    prepared->report = Report(CopyOutcome::kSameFile);
    return;
  }
  // CopyFileW refuses these too; a caller that hid or protected a file
  // has not asked for it to be overwritten.
  if (target.facts.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) {
    prepared->report = Report(CopyOutcome::kFailed, SystemError(ERROR_ACCESS_DENIED));
    return;
  }
  target.streams = HasNamedStreams(handle.Get());
  // FAT volumes and some network servers keep no ACLs: nothing to keep
  // there, and asking would fail every copy onto them.
  if (prepared->volume->acls) {
    if (error = ReadDacl(handle.Get(), context.SecurityBuffer(), &prepared->dacl); error) {
      prepared->report = Report(CopyOutcome::kFailed, error);
    }
  }
  // Closed here, at once: nothing of ours may hold the target open when a
  // rename replaces it, and the open with DELETE keeps others from opening
  // it without delete sharing meanwhile.
}

// Reads what a stage takes of the file it is to replace, as ResolveTarget
// reads an existing target's own. A like that names no regular file
// leaves the new-target rule.
void ReadLike(CopyContext& context, const std::u16string& like_name, PreparedCopy* prepared) {
  std::error_code error;
  std::u16string like = SystemName(like_name, error);
  if (error || IsWindowsDeviceName(like)) return;
  UniqueHandle handle(CreateFileW(W(like), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return;
  TargetFile& target = prepared->target;
  target.facts = Examine(handle.Get(), Identity::kSkip);
  if (target.facts.kind != FileKind::kRegular) {
    target.facts = FileFacts();
    return;
  }
  target.like = std::move(like);
  target.streams = HasNamedStreams(handle.Get());
  // The stage lies in like's folder, on its volume.
  if (prepared->volume->acls) {
    if (error = ReadDacl(handle.Get(), context.SecurityBuffer(), &prepared->dacl); error) {
      prepared->report = Report(CopyOutcome::kFailed, error);
    }
  }
}

// Makes the temporary the target's equal in all but its content, as
// ReplaceFileW would: security, compression (attributes and creation time
// are set with the content's time).
std::error_code TakeTargetsOwn(PreparedCopy& prepared, HANDLE temp) {
  if (!prepared.dacl.empty() &&
      !SetKernelObjectSecurity(temp, DACL_SECURITY_INFORMATION, prepared.dacl.data())) {
    return LastError();
  }
  if (prepared.target.facts.attributes & FILE_ATTRIBUTE_COMPRESSED) {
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
  temp->handle.Reset();  // the reopen shares nothing
  temp->handle.Reset(CreateFileW(W(temp->name), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  temp->marked = temp->handle && MarkDeleteOnClose(temp->handle.Get());
  const bool again = waiting.PauseAfter(reason);
  if (temp->marked && ClearDeleteOnClose(temp->handle.Get())) temp->marked = false;
  // A mark that cannot be cleared: closing drops the file, the tries end.
  if (temp->marked) return false;
  temp->handle.Reset();
  return again;
}

// Writes the content in place, waiting within the budget for a holder
// that shares no writing either.
CopyReport WriteInPlaceWhileHeld(const PreparedCopy& prepared, InUseWait* wait,
                                 CopyProgress* progress) {
  const TargetFile& target = prepared.target;
  TargetWait waiting(wait, target.given);
  for (;;) {
    const CopyReport in_place =
        CopyInPlace(prepared.source, prepared.from.size, target.name, target.facts.size, progress);
    if (in_place) {
      waiting.Succeeded();
      return in_place;
    }
    if (!GoesAwayByItself(in_place.error, target.name)) return in_place;
    if (!waiting.PauseAfter(in_place.error)) {
      waiting.Finish();
      ReportHolders(wait, target.name, target.given);
      return in_place;
    }
    // Let go meanwhile: the copy goes the crash-safe way.
    if (!HeldWithoutDeleteSharing(target.name)) return Report(CopyOutcome::kPending);
  }
}

}  // namespace

PreparedCopy Prepare(CopyContext& context, const std::u16string& source_name,
                     const std::u16string& target_name, Naming naming, const std::u16string& like) {
  PreparedCopy prepared;
  prepared.naming = naming;
  prepared.target.given = target_name;
  std::error_code error;
  prepared.source = SystemName(source_name, error);
  if (error) {
    prepared.report = Report(CopyOutcome::kSourceUnusable, error);
    return prepared;
  }
  const std::u16string target_system = SystemName(target_name, error);
  if (error) {
    prepared.report = Report(CopyOutcome::kTargetUnusable, error);
    return prepared;
  }
  // A device is never opened: opening a port or a console may change it.
  if (IsWindowsDeviceName(prepared.source)) {
    prepared.report = Report(CopyOutcome::kSourceUnusable, NotRegularError(FileKind::kOther));
    return prepared;
  }
  if (IsWindowsDeviceName(target_system)) {
    prepared.report = Report(CopyOutcome::kTargetUnusable, NotRegularError(FileKind::kOther));
    return prepared;
  }

  // The source stays open from here to the end of its copy, shared for
  // reading and deleting only, so the file checked is the file copied and
  // nobody writes it meanwhile.
  prepared.in.Reset(CreateFileW(W(prepared.source), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!prepared.in) {
    prepared.report = Report(CopyOutcome::kSourceUnusable, LastError());
    return prepared;
  }
  prepared.from = Examine(prepared.in.Get(), Identity::kSkip);
  if (prepared.from.kind != FileKind::kRegular) {
    prepared.report = Report(CopyOutcome::kSourceUnusable, NotRegularError(prepared.from.kind));
    return prepared;
  }

  if (naming != Naming::kReplace) {
    // Taken as it is: a link or anything else there is neither followed nor
    // replaced (the rename of a new target never replaces either).
    if (GetFileAttributesW(W(target_system)) != INVALID_FILE_ATTRIBUTES) {
      prepared.report = Report(CopyOutcome::kTargetUnusable, SystemError(ERROR_FILE_EXISTS));
      return prepared;
    }
    prepared.target.name = target_system;
    prepared.volume = &context.VolumeOf(FolderOf(target_system));
    if (naming == Naming::kStage && !like.empty()) ReadLike(context, like, &prepared);
    return prepared;
  }
  ResolveTarget(context, target_system, &prepared);
  return prepared;
}

StagedCopy Write(CopyContext& context, PreparedCopy prepared, InUseWait* wait,
                 const std::function<void()>& before_in_place) {
  StagedCopy staged;
  staged.report = prepared.report;
  if (prepared.report.outcome != CopyOutcome::kPending) return staged;
  const TargetFile& target = prepared.target;
  const bool stage = prepared.naming == Naming::kStage;
  // A running program's old file that an earlier list or copy had to leave
  // in this folder goes, once free.
  if (target.exists || stage) RemoveAsideFiles(FolderOf(target.name));
  // A program that holds the target open with write sharing (a log, a
  // settings file) lets it be written but not replaced. One that shares
  // nothing may let go in a moment: then the copy goes the safe way.
  if (target.exists && target.held) {
    if (before_in_place) before_in_place();
    staged.report = WriteInPlaceWhileHeld(prepared, wait, context.Progress());
    if (staged.report.outcome != CopyOutcome::kPending) return staged;
  }

  Temporary& temp = staged.temp;
  if (std::error_code error =
          stage ? CreateStage(target.name, &temp) : CreateTemporary(FolderOf(target.name), &temp);
      error) {
    // A stage's name taken meanwhile, or its folder missing, is the
    // target's fault as well.
    if (error == std::errc::no_such_file_or_directory ||
        (stage && (error == std::errc::file_exists || error.value() == ERROR_PATH_NOT_FOUND))) {
      staged.report = Report(CopyOutcome::kTargetUnusable, error);
    } else if (target.exists && error == std::errc::permission_denied) {
      // A file that may be written in a folder where no file may be made.
      if (before_in_place) before_in_place();
      staged.report = CopyInPlace(prepared.source, prepared.from.size, target.name,
                                  target.facts.size, context.Progress());
    } else {
      staged.report = Report(CopyOutcome::kFailed, error);
    }
    return staged;
  }
  // A new target takes the source's attributes, as CopyFileW gives them; an
  // existing one (or a stage's like) keeps its own.
  const bool keeps = !target.like.empty();
  staged.attributes = keeps ? (target.facts.attributes & kTargetsOwnAttributes)
                            : (prepared.from.attributes & kCarriedAttributes);
  std::error_code error;
  if (keeps) error = TakeTargetsOwn(prepared, temp.handle.Get());
  // A copy larger than one write has its size reserved up front: a full
  // disk shows before any writing, and the file lies in one piece where the
  // system can manage it. A smaller one learns it at its one write.
  if (!error && prepared.from.size > CopyContext::kBufferSize) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(prepared.from.size);
    SetFileInformationByHandle(temp.handle.Get(), FileAllocationInfo, &allocation,
                               sizeof allocation);
  }
  if (!error) {
    error = CopyContent(prepared.in.Get(), temp.handle.Get(), context.Buffer(), prepared.from.size,
                        context.Progress());
  }
  if (!error) {
    error = SetTimesAndAttributes(temp.handle.Get(), keeps ? target.facts.created : FILETIME{},
                                  prepared.from.last_write,
                                  staged.attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  context.Closer().Close(std::move(prepared.in));
  if (error) {
    Discard(&temp);
    staged.report = Report(CopyOutcome::kFailed, error);
    return staged;
  }
  staged.source = std::move(prepared.source);
  staged.source_size = prepared.from.size;
  staged.target = std::move(prepared.target);
  staged.volume = prepared.volume;
  return staged;
}

void Discard(Temporary* temp) {
  if (temp->handle) {
    if (!temp->marked) temp->marked = MarkDeleteOnClose(temp->handle.Get());
    temp->handle.Reset();
    if (temp->marked) return;
  }
  if (temp->name.empty()) return;
  SetFileAttributesW(W(temp->name), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(W(temp->name));
}

std::error_code Complete(StagedCopy& copy) {
  Temporary* const temp = &copy.temp;
  const TargetFile& target = copy.target;
  // A file system without the mark has a plain file here already.
  std::error_code error;
  if (temp->marked) {
    if (ClearDeleteOnClose(temp->handle.Get())) {
      temp->marked = false;
    } else {
      error = LastError();
    }
  }
  if (!error && !target.like.empty() && target.streams) {
    error = TakeNamedStreams(target.like, temp->name);
  }
  // Only now: a read-only file cannot be marked delete-on-close.
  if (!error && (copy.attributes & FILE_ATTRIBUTE_READONLY)) {
    error = SetTimesAndAttributes(temp->handle.Get(), {}, {}, copy.attributes);
  }
  if (error) Discard(temp);
  return error;
}

CopyReport Expose(StagedCopy& copy, InUseWait* wait, DWORD extra_flags) {
  Temporary* const temp = &copy.temp;
  const TargetFile& target = copy.target;
  // From here to the rename a crash leaves the complete temporary behind:
  // the system renames no file marked for deletion.
  std::error_code error = Complete(copy);
  if (error) return Report(CopyOutcome::kFailed, error);
  // One step: the target never goes missing, and a file that took a new
  // target's name meanwhile is never replaced. (ReplaceFileW would keep the
  // target's own properties by itself, but it works in several steps and a
  // crash or failure between them leaves no target at all.) The temporary's
  // handle shares deleting, so the rename goes while it stays open.
  CopyReport in_place;
  const auto refused = [&](std::error_code& reason) {
    // Refused because another program has the target open (opened
    // meanwhile, or open with delete sharing, which still bars replacing
    // it): a write into it may still be allowed.
    if (target.exists && HeldByAnyone(target.name)) {
      // The content again: its bytes were told as the temporary was written.
      in_place =
          CopyInPlace(copy.source, copy.source_size, target.name, target.facts.size, nullptr);
      if (in_place) return Refusal::kSettled;
      reason = in_place.error;
    }
    if (!target.exists) {
      // A new target's name taken meanwhile; or a link there that leads
      // nowhere, which is no target either.
      const DWORD attributes = GetFileAttributesW(W(target.name));
      const bool taken =
          reason.value() == ERROR_ALREADY_EXISTS || reason.value() == ERROR_FILE_EXISTS;
      if (taken && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        reason = SystemError(ERROR_FILE_NOT_FOUND);
      }
      return Refusal::kGiveUp;
    }
    return Refusal::kWait;
  };
  TargetWait waiting(wait, target.given);
  error = RenameWhenFree(
      temp->name, target.name, target.given,
      extra_flags | (target.exists ? MOVEFILE_REPLACE_EXISTING : 0), waiting, wait, refused,
      [&](const std::error_code& reason) { return PauseHoldingTemporary(waiting, reason, temp); });
  if (in_place) {
    Discard(temp);
    return in_place;
  }
  if (error) {
    Discard(temp);
    const bool dangling = !target.exists && error == std::errc::no_such_file_or_directory;
    return Report(dangling ? CopyOutcome::kTargetUnusable : CopyOutcome::kFailed, error);
  }
  return Report(CopyOutcome::kCopied);
}

}  // namespace fp::win32
