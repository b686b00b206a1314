// The file service's contract, which the real file systems and the fake keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/in_use_wait.h"

namespace fp {

// What a name denotes, links followed.
enum class FileKind {
  kMissing,    // nothing by that name, or it could not be examined (see the error)
  kRegular,    // a regular file: the only kind that is ever copied or replaced
  kDirectory,  // a folder
  kOther,      // a FIFO, a device, a socket: never read from nor written to by a copy
};

// What a file operation came to: success, or the system's reason for the
// failure (errno or GetLastError, in std::system_category). Tests true on
// success, so `if (!files.DeleteFile(name))` reads naturally; callers that
// care why compare error() with a std::errc, e.g. a DeleteFile of a name
// that is not there gives std::errc::no_such_file_or_directory.
class FileResult {
 public:
  FileResult() = default;
  FileResult(std::error_code error) : error_(error) {}  // NOLINT: a reason is a result
  static FileResult Errno(int error) { return std::error_code(error, std::system_category()); }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::error_code& error() const { return error_; }

 private:
  std::error_code error_;
};

// Which file a name denotes: equal for two names of one file (hard links),
// kept by a rename within its file system, and different for two files that
// exist at the same time on one system. A file's id may be given to another
// file once it is deleted, so an id says nothing about a file that is gone.
struct FileId {
  uint64_t volume = 0;  // the file system (device, volume serial number)
  uint64_t high = 0;    // Windows: the upper half of a 128-bit file id; else 0
  uint64_t low = 0;     // the file's number on its file system (inode, file index)
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The folder entry a copy onto a target writes, as a transaction over many
// files tells one entry from another under every spelling of it.
struct TargetEntry {
  std::u16string resolved;  // the name, as ResolveTarget gives it
  FileId folder;            // the identity of the folder holding it, links followed
  std::u16string leaf;      // its name in that folder, in the form the file system compares
  bool exists = false;      // a regular file has that name now
  FileId id;                // when it exists: its identity (IdentityOf resolved)
  // FindTargetEntry failed for a link that names nothing: the fields above
  // describe the name it leads to (exists false), which a job before may be
  // about to create.
  bool dangling = false;
};

// What RemoveWhenFree did with a file.
struct Removal {
  AsideFate fate = AsideFate::kRemoved;
  std::u16string aside;   // unless kRemoved: the name the file has now
  std::error_code error;  // unless kRemoved: why it could not be deleted at once
};

// An exclusive claim on a lock file, held until the object is destroyed. The
// system itself releases it when the process ends, however it ends, so a
// killed run never leaves a lock behind (the file itself may stay).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// How one copy ended, for the caller's record of the job.
enum class CopyOutcome {
  kCopied,          // the target holds the copy; it took the target's place in one step
  kCopiedInPlace,   // the target was overwritten where it lies (no file could be created
                    // beside it): not crash-safe
  kPending,         // written, waiting for its batch's commit (only inside a CopyBatch)
  kSourceUnusable,  // the source is missing, unreadable or not a regular file
  kTargetUnusable,  // the target is a folder, FIFO, device or socket, a link naming
                    // nothing, or its folder is missing
  kSameFile,        // source and target are one file: nothing was done
  kUnchanged,       // the target already held the source's content: it was not rewritten
  kAtRestart,       // the copy waits beside the target; the system moves it there at restart
  kFailed,          // reading, writing, syncing or naming the copy failed
};

// The outcome of a copy and the system's reason when it did not succeed.
// Tests true when the target holds the copy: an unchanged target does, a
// copy waiting for the restart does not yet.
struct CopyReport {
  CopyOutcome outcome = CopyOutcome::kFailed;
  std::error_code error;

  bool ok() const {
    return outcome == CopyOutcome::kCopied || outcome == CopyOutcome::kCopiedInPlace ||
           outcome == CopyOutcome::kUnchanged;
  }
  explicit operator bool() const { return ok(); }
};

// The optional behaviours of a run's copies ([COPY] CreateFolders,
// SkipIdentical, ReplaceAtRestart). Each is off by default, and a run with
// all of them off does what it always did.
enum class MissingFolders {
  kFail,    // a target whose folder is missing fails (kTargetUnusable)
  kCreate,  // the folder and every missing parent are made first
};
enum class IdenticalTargets {
  kRewrite,  // every target is copied anew
  kKeep,     // a target holding the source's content already is left as it is
};
enum class HeldTargets {
  kFail,              // a target still in use once the wait is spent fails
  kReplaceAtRestart,  // Windows: its copy waits beside it for the next restart
};
struct CopyOptions {
  MissingFolders missing_folders = MissingFolders::kFail;
  IdenticalTargets identical_targets = IdenticalTargets::kRewrite;
  HeldTargets held_targets = HeldTargets::kFail;
};

// What CompareContent needs to know of a file without reading it.
struct ContentFacts {
  uint64_t size = 0;
  uint64_t links = 1;  // how many names (hard links) the file has
  FileId id;           // equal for two names of one file, as SameFile tells them
};

// Called with each folder CreateFolders is about to make, before it makes
// it; a failure stops CreateFolders there, with that reason.
using FolderHook = std::function<FileResult(const std::u16string& folder)>;

// An open file that is read from the start. Destroying it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to size bytes into buffer and stores how many in *read; 0 read
  // bytes with a true result means the end of the file. False on a read
  // error, whose reason Error() then gives.
  virtual bool Read(char* buffer, size_t size, size_t* read) = 0;
  // The reason of the last failed call; empty when none failed.
  virtual std::error_code Error() const = 0;
  // The open file's size, link count and identity, as FactsOf gives them
  // for its name, told by the file itself where the system can; the
  // default fails with function_not_supported.
  virtual FileResult Facts(ContentFacts* facts);
};

// An open file that is written to. Destroying it closes it without reporting.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of data; false when any of it could not be written.
  virtual bool Write(std::string_view data) = 0;
  // Puts what was written on disk (fsync); a no-op for what is no disk file.
  virtual FileResult Sync() = 0;
  // Flushes and closes; false when that failed. Nothing may follow it.
  virtual bool Close() = 0;
  // The reason of the last failed call; empty when none failed.
  virtual std::error_code Error() const = 0;
};

// Receives the report of each job of a CopyBatch once it is settled, in the
// order the jobs were added; job counts from 0.
using CopyReportSink = std::function<void(size_t job, const CopyReport& report)>;

// A staged copy that has no name yet (FileSystem::StageUnnamed). The file
// exists only while this object holds it: destroyed before Place, or the
// process stopped, or the power cut before a sync after Place, and nothing
// of it is left in any folder, so a list that never got as far needs no
// clean-up of it.
class UnnamedCopy {
 public:
  virtual ~UnnamedCopy() = default;
  // The identity the file has, and keeps under the name Place gives it.
  virtual const FileId& Id() const = 0;
  // Gives the file the name target (in the file system it was made on)
  // only while that name is free: whatever has it (a file, a link, a
  // folder, even one put there since the caller looked) is never
  // followed, written or replaced, and Place fails with file_exists with
  // nothing changed. The name is not yet on disk when this returns: a
  // SyncNames of target's folder makes it so. Once placed, the object holds
  // nothing more; a second Place fails with invalid_argument.
  virtual FileResult Place(const std::u16string& target) = 0;
};

// A run of crash-safe copies that are made durable together, the way careful
// package managers install files: each copy is written into an unnamed
// temporary beside its target, the file systems are synced once for the
// whole batch, and only then do the copies take their targets' places, in
// job order. Killed at any moment, every target holds its old or its new
// content; on Linux no temporary is left, but for a kill in the moment
// between naming a finished copy and renaming it over an existing target
// (the complete copy then stays under a hidden temporary name). After a
// power loss likewise, since no new content is exposed before a sync that
// covers it.
//
// The validations of FileSystem::CopyFile apply to every job. A job is
// reported only once a sync covers both its content and its name (or, in
// place, its content): a job whose sync failed is reported failed with the
// sync's reason, even where its copy already took the target's place, since
// it is not known to be on disk. Destroying a batch without Finish() drops
// the pending copies and leaves their targets as they were; their jobs are
// reported as failed with std::errc::operation_canceled.
class CopyBatch {
 public:
  virtual ~CopyBatch() = default;

  // Adds the job "copy source onto target" and writes its content now. When
  // the job reads or writes a file that a pending job writes (or the batch
  // is full, or the job is written in place), the pending jobs are committed
  // first, so the jobs take effect in the order given. A job whose copy
  // finds the disk (or the user's quota) full while copies are pending is
  // tried once more after committing them, since they may free the space
  // of the files they replace. A job that cannot be done is reported failed
  // in its turn, with nothing touched.
  virtual void Add(const std::u16string& source, const std::u16string& target) = 0;

  // Syncs each file system holding a pending copy (or a name given since
  // the last sync) once, then gives every pending copy its target's place,
  // in job order. When a sync fails, no pending copy on that file system is
  // exposed: those jobs fail with the sync's reason.
  virtual void Commit() = 0;

  // Commits, then syncs each file system the batch changed once more so the
  // new names are on disk too, and reports the last jobs. Returns the
  // batch's first sync failure.
  virtual FileResult Finish() = 0;
};

// Hears how far a run's copies have come while they copy: the bytes of a
// source's content written into its copy. Called on the thread that asked
// for the copy, from inside the call that copies (CopyFile, CopyToNewFile,
// StageCopy, CopyBatch::Add, ...; never from a batch's sync thread), so a
// receiver needs no lock and may use the file system itself (write a status
// file) but must start no copy. Called many times for a large file (about
// every kCopyProgressChunk bytes, never with more), once for a small one,
// never with 0, and
// only for the content a job's source gives, not for a file copied again
// as a step of the same copy (a fallback that rewrites a finished copy).
// The bytes are written but not durable: the copy may still fail or be
// dropped, and a job tried once more (a batch after a full disk) reports
// its bytes again; only the job's own report says how it ended.
class CopyProgress {
 public:
  virtual ~CopyProgress() = default;
  virtual void OnCopied(uint64_t bytes) = 0;
};

// How much a copy writes, at most, between two reports to its CopyProgress:
// small enough that a large file reports several times a second on any
// disk, large enough that the reports cost nothing.
inline constexpr uint64_t kCopyProgressChunk = uint64_t{4} << 20;

// The file services the program uses. Names are used as given: relative
// names resolve against the current directory, nothing is trimmed or
// normalised, and no length limit is added beyond the system's own. A name
// holding a NUL character names nothing (std::errc::invalid_argument) rather
// than being cut short. Every operation reports failure through its result
// with the system's reason and never throws.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What name denotes, links followed. kMissing when it is not there or
  // cannot be examined; error then says which (no_such_file_or_directory,
  // permission_denied, ...).
  virtual FileKind KindOf(const std::u16string& name, std::error_code& error) = 0;
  FileKind KindOf(const std::u16string& name);

  // The size in bytes of the regular file name denotes (links followed).
  // Fails with the system's reason when it names nothing, and with
  // invalid_argument when it is no regular file. Systems without it give
  // function_not_supported.
  virtual FileResult SizeOf(const std::u16string& name, uint64_t* size);

  // True when name is an existing regular file (links followed): a folder,
  // FIFO or device does not count.
  virtual bool FileExists(const std::u16string& name) = 0;

  // True when name is an existing directory (links followed). Like the
  // system's own test it also answers true when the name's attributes cannot
  // be read for a reason other than its absence.
  virtual bool DirExists(const std::u16string& name) = 0;

  // Creates the directory and every missing parent. Succeeds when the
  // directory exists afterwards.
  virtual FileResult ForceDirectories(const std::u16string& name) = 0;

  // Deletes the file (a link itself, not what it names). A name that is not
  // there gives std::errc::no_such_file_or_directory. As the system's
  // unlink, this heeds the folder's rules, not the file's own: a read-only
  // file is deleted too (Windows clears its read-only attribute for the
  // delete, and puts it back when the delete still fails).
  virtual FileResult DeleteFile(const std::u16string& name) = 0;

  // Deletes the file as DeleteFile does, or, where the system refuses only
  // because the file is in use (Windows: a running program's file, or one
  // held open without delete sharing), hands it over to its later removal:
  // it is renamed to a hidden name of the form of a running program's old
  // file beside it ("~fp", eight hex digits, ".old"), which later runs
  // copying into that folder delete once it is free, and it is marked for
  // deletion at the next restart where the system allows (an
  // administrator). Either way name is free when this succeeds; removal
  // says which happened. A file held open so that it may lose no name at
  // all (Windows: without delete sharing), which can be neither deleted
  // nor renamed while held, keeps its name instead: it is marked for
  // deletion at the next restart where allowed (kHeldUntilRestart), else
  // left for a person (kHeld), and removal->aside is name. When none of
  // this can be done (or the name is no file), fails with the delete's
  // reason and nothing changed. For a file the program made or replaced
  // and no longer needs. POSIX: DeleteFile (a file in use is deleted
  // anyway).
  virtual FileResult RemoveWhenFree(const std::u16string& name, Removal* removal) = 0;

  // Copies source onto target, crash-safe and durable:
  // - source must be a regular file (links followed); it is opened so that
  //   the open itself cannot block (a FIFO or device never hangs the copy).
  // - target, when it exists, must be a regular file. A link as target is
  //   followed to the file it finally names, which is replaced (the link
  //   stays); a link naming nothing fails. A target with several hard links
  //   is separated from its other names.
  // - a new target carries the source's permission bits 0777 only (never
  //   set-ID or sticky) and is the caller's; an existing target keeps its
  //   own permission bits 0777 (never set-ID or sticky), access ACL, and
  //   owner and group where the caller may give them. Either way the copy
  //   takes the source's modification time; a file with holes keeps them.
  // - the content is written into a temporary beside the target, put on
  //   disk, and only then takes the target's place in one step. The new
  //   name itself reaches the disk with the folder's next sync (ReplaceFile
  //   does one), so a power loss right after this may still show the old
  //   target, whole. On failure the target is as it was and nothing is left
  //   behind.
  // - only when no file can be created beside the target for lack of
  //   permission, an existing writable target is overwritten in place
  //   (kCopiedInPlace; not crash-safe), once the space for the whole copy
  //   is reserved: a copy that cannot fit fails with the target whole. A
  //   file this file system has open for reading (OpenRead) is never
  //   written in place (its reader would read on in the new content); that
  //   job fails with the system's "busy".
  // - source and target being one file gives kSameFile, nothing touched.
  virtual CopyReport CopyFile(const std::u16string& source, const std::u16string& target) = 0;

  // Copies source to a new file named target, as CopyFile does, but only
  // where nothing has that name: the copy is made so that it takes the name
  // only while it is free, and a link, file or anything else found there (or
  // put there meanwhile) is never followed, written or replaced
  // (std::errc::file_exists). There is no in-place fallback. For a name a
  // caller has just freed in a folder others may write.
  virtual CopyReport CopyToNewFile(const std::u16string& source, const std::u16string& target) = 0;

  // True when name itself is a symbolic link (Windows: any reparse point, a
  // link or a junction); the link is not followed.
  virtual bool IsLink(const std::u16string& name) = 0;

  // Starts a batch of crash-safe copies reported to sink (which may be
  // empty); see CopyBatch.
  virtual std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) = 0;

  // Starts a batch as BeginCopy does whose jobs leave a target alone when it
  // holds its source's content already, by the rules of
  // BeginCopyKeepingIdentical below. The default lays the comparison over
  // BeginCopy, looking each job's files up once more; a system whose own
  // batch can compare with the files it opens to copy does so there.
  virtual std::unique_ptr<CopyBatch> BeginCopyKeepingIdentical(CopyReportSink sink);

  // Renames source to target, replacing an existing target in one step:
  // there is no moment at which target is missing. The change is on disk
  // when this returns. A link named target is replaced, not followed. Fails
  // with nothing changed when target is a folder, a FIFO, a device or a
  // socket at that moment, or (Windows) in use.
  virtual FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) = 0;

  // True when a ReplaceFile that failed with error was refused only because
  // its target cannot be renamed over, while the target may still be
  // written: on Linux another user's file in a sticky folder (EPERM) or a
  // file that is a mount point (EBUSY). The caller may then write it in
  // place. Always false on Windows, where such a refusal means the target
  // is in use and stays as it is.
  virtual bool WritableWhereReplaceRefused(const std::error_code& error) = 0;

  // True when both names exist and denote the same file: the same name,
  // another spelling of it, or a link to it.
  virtual bool SameFile(const std::u16string& a, const std::u16string& b) = 0;

  // Opens an existing regular file for reading; the open never blocks on a
  // FIFO or device, which are refused. Others may read it meanwhile, but it
  // cannot be opened while another process holds it open for writing (where
  // the system enforces that). nullptr on failure, with error set.
  virtual std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                                 std::error_code& error) = 0;
  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name);

  // Creates the file, or truncates an existing one, for writing; opening a
  // FIFO that nobody reads fails rather than waits. nullptr on failure, with
  // error set.
  virtual std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                                    std::error_code& error) = 0;
  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name);

  // Creates name as a new, empty file for writing, and fails (file_exists)
  // when anything has that name already: a link there, dangling or not, is
  // never followed. For the files a run makes beside one its caller named,
  // in a folder others may be able to write to. nullptr on failure, with
  // error set.
  virtual std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                                  std::error_code& error) = 0;

  // Opens an existing file to append to its end; never creates it. nullptr
  // on failure or when the file does not exist, with error set.
  virtual std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                                   std::error_code& error) = 0;
  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name);

  // The file services of a transaction over many files: copies staged
  // beside their targets, then put in place by renames, all made durable
  // by SyncNames once per folder (which costs one sync per file system),
  // under a lock between runs.

  // The identity of the file name itself denotes: a link is not followed,
  // it has an identity of its own. Fails with the system's reason when name
  // names nothing (no_such_file_or_directory) or cannot be examined.
  virtual FileResult IdentityOf(const std::u16string& name, FileId* id) = 0;

  // Deletes the file (or link) named name only while it is the file id
  // (IdentityOf; its number on its file system: the volume is not compared,
  // since the name's folder fixes the file system, and one mounted again
  // may come back under another device number): when another file has the
  // name, fails with file_exists
  // and nothing changed; when nothing has it, with
  // no_such_file_or_directory. For a run that removes a file it made in a
  // folder another user may change: POSIX looks at the name and deletes it
  // through its folder opened once, so a folder swapped for a link between
  // the look and the delete cannot carry the delete to a file of that
  // user's choosing elsewhere. The default (Windows, the fakes) looks and
  // deletes by name.
  virtual FileResult DeleteFileIfSame(const std::u16string& name, const FileId& id);

  // The name a CopyFile onto target would write, by CopyFile's rules:
  // target itself, or the file a link named target finally leads to. A link
  // that names nothing fails with no_such_file_or_directory, one this
  // process may not follow under the system's link protections with the
  // reason CopyFile gives (permission_denied). A folder fails with
  // is_a_directory, a FIFO, device or socket with invalid_argument (or the
  // system's reason where the system gives one). A target that does not
  // exist and is no link gives target itself, when its folder exists
  // (no_such_file_or_directory otherwise). The name is made full against
  // the current folder (Windows: in its extended form), since a caller may
  // keep it for a run that works in another folder; beyond that and
  // following links it is not normalised: a link's relative content is
  // taken against the link's own folder.
  virtual FileResult ResolveTarget(const std::u16string& target, std::u16string* resolved) = 0;

  // ResolveTarget, and with it what tells the entry it names from every
  // other: two spellings of one entry (through a link to a folder, a link
  // to the file, a relative name; Windows: another case, as the system
  // compares names) give equal folder and leaf. Fails as ResolveTarget does;
  // for a link naming nothing (no_such_file_or_directory) it still tells the
  // entry the link leads to, with dangling set, where the system can say
  // (POSIX). One call, since a long list asks this twice a job.
  virtual FileResult FindTargetEntry(const std::u16string& target, TargetEntry* entry) = 0;

  // Copies source (a regular file, links followed, opened as CopyFile opens
  // it) to a NEW file named stage, which takes that name only while it is
  // free: whatever has the name (a file, a link, a folder, even one put
  // there meanwhile) is never followed, written or replaced, and the copy
  // fails with file_exists (kTargetUnusable when the name was taken before
  // the copy began, kFailed when it was taken while the copy was being
  // written). Neither the content nor the new name need be on disk when
  // this returns: both are once a SyncNames covering the folder that holds
  // the copy has succeeded, so many copies cost one sync rather than one
  // each. Until then a power loss may leave the name with part of the
  // content or none. When like names an
  // existing regular file (links followed; normally the target the stage
  // will replace, so stage must be in like's folder), the new file takes
  // what CopyFile keeps of an existing target: the owner and group where
  // the caller may give them, the permission bits 0777 (never set-ID or
  // sticky) and the access ACL; on Windows the security descriptor, the
  // attributes, the creation time and the named streams. When like is empty
  // or names nothing, the new-target rule applies (the source's permission
  // bits 0777, the caller's owner). Either way the copy takes the source's
  // modification time. There is no in-place fallback: a folder where no
  // file may be created fails. On failure nothing is left behind.
  virtual CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                               const std::u16string& like) = 0;

  // StageCopy into the folder of beside (a name there; normally the target
  // itself, which need not exist), but the copy takes no name: *copy holds
  // it, unnamed, until UnnamedCopy::Place names it. Its content is on disk
  // once a SyncNames covering that folder has succeeded, as a staged copy's
  // is. like as for StageCopy. Where the system has no unnamed files (the
  // default, Windows, a file system without them), or this process may
  // hold no more of them open, it fails with function_not_supported or
  // too_many_files_open before anything is read or written, and the
  // caller stages a named copy instead. On any failure nothing is left.
  virtual CopyReport StageUnnamed(const std::u16string& source, const std::u16string& beside,
                                  const std::u16string& like, std::unique_ptr<UnnamedCopy>* copy);

  // Renames source (a regular file or a link) to target in one step,
  // replacing a target that is a regular file or a link (the link itself,
  // not what it names) and refusing anything else at either name
  // (is_a_directory for a folder, invalid_argument for a FIFO, device or
  // socket; nothing changed). A target (or source)
  // in use is waited for within the run's budget (WaitForTargetsInUse), and
  // a running program's file at target is renamed aside only where the run
  // allows it, as ReplaceFile does.
  // Unlike ReplaceFile the change is NOT yet on disk when this returns:
  // SyncNames on the target's folder (and the source's, when another) makes
  // it so, once for many renames.
  virtual FileResult RenameFile(const std::u16string& source, const std::u16string& target) = 0;

  // Gives the regular file named existing a second name, link, in the same
  // folder (a hard link: one file, two names; a link named existing is not
  // followed). link must be free: whatever has that name is never replaced
  // (file_exists). The new name is NOT yet on disk when this returns
  // (SyncNames). Where the file system keeps one name per file (FAT) it
  // fails with the system's reason and nothing has changed.
  virtual FileResult LinkFile(const std::u16string& existing, const std::u16string& link) = 0;

  // Swaps the files named a and b in one step (both must exist; links are
  // swapped, not followed); neither name is ever missing. The change is not
  // yet on disk (SyncNames). Where the system or the file system cannot do
  // it in one step it fails with function_not_supported or
  // operation_not_supported and nothing has changed: the caller then
  // keeps the old file under a second name (LinkFile) and renames.
  // Windows: always not supported. As RenameFile,
  // only regular files and links are swapped: a folder at either name is
  // refused with is_a_directory, a FIFO, device or socket with
  // invalid_argument.
  virtual FileResult ExchangeFiles(const std::u16string& a, const std::u16string& b) = 0;

  // How PlaceStaged puts a staged copy at its target.
  enum class Placing {
    kOntoFreeName,  // the target's name is free: taken only while it still is
    kSwapWithOld,   // the target holds its old file: the two are swapped
  };

  // For a caller that has just found, by identity, that stage holds its own
  // regular file and (kSwapWithOld) that target holds the old file it will
  // swap out: RenameFile or ExchangeFiles without their own looks at the
  // kinds of both names, which that finding settles. kOntoFreeName never
  // replaces anything: whatever has the target's name, even put there since
  // the caller looked, fails it with file_exists and nothing changed (POSIX
  // and Windows refuse in the rename itself; the default looks first).
  // kSwapWithOld fails as ExchangeFiles does where the system cannot swap
  // (Windows: always). Not on disk until SyncNames, as those.
  virtual FileResult PlaceStaged(const std::u16string& stage, const std::u16string& target,
                                 Placing placing);

  // Puts on disk what was done in the folder holding name: entries
  // created, renamed or deleted there, and the content of the copies
  // StageCopy made there (under whatever name they now have in it). name
  // itself need not exist any more; its folder must. Calls for many
  // folders cost little more than one: POSIX syncs the folder's whole file
  // system (syncfs) and skips later calls on that file system until this
  // object changes something again. What other processes do is covered up
  // to this object's latest sync of that file system, which is what a run
  // finishing a killed run's work needs. Windows flushes the folder (each
  // staged copy was flushed by itself already); see docs/windows.md for
  // what NTFS needs and what this does.
  virtual FileResult SyncNames(const std::u16string& name) = 0;
  // Whether a SyncNames of name puts on disk what this object wrote into
  // the files of name's folder (CreateWrite) too, with their names, so that
  // they need no WritableFile::Sync of their own. POSIX: yes, it syncs the
  // whole file system, and a CreateWrite or rename there since the last
  // sync keeps it from being skipped. Windows: no, each file is flushed by
  // itself.
  virtual bool SyncNamesCoversWrites() const { return false; }
  // Whether a SyncNames of name puts on disk what was done in every folder
  // of name's file system, not in its folder alone, so that a run which
  // changed many folders there needs to sync one of them. POSIX: yes (it
  // syncs the whole file system). Windows: no, it flushes one folder.
  virtual bool SyncNamesCoversFileSystem() const { return false; }

  // The names in folder (given with its final separator, as FolderOfName
  // gives it; empty for the current folder) that start with prefix, without
  // the folder, appended to *leaves in no particular order. Whatever kind of
  // entry has the name (file, link, folder) is listed; "." and ".." never
  // are. For finding a transaction's own hidden files when its record of
  // them was lost.
  virtual FileResult ListNames(const std::u16string& folder, std::u16string_view prefix,
                               std::vector<std::u16string>* leaves) = 0;

  // Takes the lock of the file name (created when missing, its content
  // untouched; POSIX: a link there is refused, not followed) WITHOUT
  // waiting. nullptr when it is held, by another process
  // or by another FileLock of this one, with error ==
  // std::errc::resource_unavailable_try_again on every system; any other
  // failure gives the system's reason. The lock is advisory on POSIX: it
  // keeps out other takers of the same lock, not readers or writers.
  virtual std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) = 0;

  // Whether the folder name is this user's alone, so files kept there (a
  // journal the next run acts on, a lock) cannot be planted, replaced or
  // forged by another user, now or later. POSIX: the folder and every
  // folder on the way to it (links followed) belong to this user or root
  // and no other user may write them: not the folder's group unless it is
  // this user's own group, nor everyone, except a sticky folder on the way
  // (as /tmp), where only the owner of a name can change it; each link on
  // the way belongs to this user or root. Fails with permission_denied when
  // another user could change what the folder holds, or with the system's
  // reason when a folder cannot be examined. Windows: the per-user folders
  // are guarded by their ACLs, and this always succeeds.
  virtual FileResult CheckPrivateFolder(const std::u16string& name) = 0;

  // The services of the update options below. A file system without them
  // (the defaults) fails each with function_not_supported, and the options
  // then change nothing: no folder is made, every target is copied.

  // Creates the folder name and every missing folder on the way to it, from
  // the outermost in, each with the rights the system gives a new folder
  // there, calling before_each (which may be empty) ahead of each one it
  // makes. A link on the way is followed, except one in a sticky folder
  // that other users may write (as /tmp) that belongs neither to this user
  // nor to that folder's owner: the system's link protections refuse to
  // follow such a link, and so does this (permission_denied, nothing more
  // made). Succeeds when name is a folder afterwards; a name on the way
  // that is no folder fails with not_a_directory. The new names reach the
  // disk with SyncNames of each made folder (which syncs its parent).
  virtual FileResult CreateFolders(const std::u16string& name, const FolderHook& before_each);

  // Removes the folder name, only when it is empty (directory_not_empty,
  // nothing changed, otherwise); a link there is not followed nor removed.
  // Not on disk until SyncNames of name.
  virtual FileResult RemoveEmptyFolder(const std::u16string& name);

  // The size, link count and identity of the file name denotes, links
  // followed.
  virtual FileResult FactsOf(const std::u16string& name, ContentFacts* facts);

  // Brings target, which holds source's content already, in line with what
  // a copy would leave: the source's modification time, and an existing
  // target's permission bits without set-ID or sticky. Only what differs is
  // changed, and then put on disk before this returns. A target this user
  // may not change so fails with the system's reason; the caller copies
  // instead.
  virtual FileResult SettleUnchanged(const std::u16string& source, const std::u16string& target);

  // Asks the system to rename source over target when it next restarts,
  // replacing target (Windows: MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT,
  // which takes an administrator). Fails with the system's reason when it
  // may not; POSIX, where a file in use never blocks a rename, always with
  // function_not_supported.
  virtual FileResult ReplaceAtRestart(const std::u16string& source, const std::u16string& target);

  // The process's standard output, or nullptr when none is attached.
  virtual std::unique_ptr<WritableFile> StandardOutput() = 0;

  // Lets CopyFile, the batches and ReplaceFile wait, within wait's run-wide
  // budget, for a target another program holds only for a moment, and
  // (Windows, when wait allows it) rename a running program's file aside to
  // replace it. nullptr, the default, gives every target one try. wait must
  // outlive its use; the entry sets it for the run and takes it back.
  void WaitForTargetsInUse(InUseWait* wait) { in_use_wait_ = wait; }
  InUseWait* TargetsInUseWait() const { return in_use_wait_; }

  // The run's copy options; the entry sets them for the run.
  void SetCopyOptions(const CopyOptions& options) { copy_options_ = options; }
  const CopyOptions& Options() const { return copy_options_; }

  // Tells progress of the content every copy from now on writes (see
  // CopyProgress); nullptr, the default, tells nobody and costs nothing.
  // progress must outlive its use; the entry sets it for the run and takes
  // it back.
  void ReportCopyProgress(CopyProgress* progress) {
    copy_progress_ = progress;
    CopyProgressReceiverChanged(progress);
  }
  CopyProgress* CopyProgressReceiver() const { return copy_progress_; }

 protected:
  // For a system whose copies keep the receiver themselves: hears each
  // change, so no copy can start without it.
  virtual void CopyProgressReceiverChanged(CopyProgress* /*progress*/) {}

 private:
  InUseWait* in_use_wait_ = nullptr;
  CopyOptions copy_options_;
  CopyProgress* copy_progress_ = nullptr;
};

// A batch that keeps its jobs until the commit and then does them one by
// one with files.CopyFile, each copy durable by itself: for a system with no
// cheaper way to batch the syncs.
std::unique_ptr<CopyBatch> CopyOneByOne(FileSystem& files, CopyReportSink sink);

// Whether target (links followed) holds source's content byte for byte:
// kUnchanged when it does, kPending when a copy is due: the sizes differ
// (known without reading either file), the content differs, target has
// other names (which a copy would part from it), or either file cannot be
// examined or read (the copy then meets and reports that itself); kSameFile
// when the two are one file. Both are read side by side in chunks, never
// whole.
CopyReport CompareContent(FileSystem& files, const std::u16string& source,
                          const std::u16string& target);
// The same for two files whose facts are known already (FactsOf each).
CopyReport CompareContent(FileSystem& files, const std::u16string& source, const ContentFacts& from,
                          const std::u16string& target, const ContentFacts& to);

// A batch that leaves a job's target alone when it holds its source's
// content already (as CompareContent tells it, then SettleUnchanged;
// kUnchanged in its turn) and copies every other job as files.BeginCopy's
// batch does (files.BeginCopyKeepingIdentical). Pending jobs are committed
// first when a job reads or writes what one of them writes, so the
// comparison sees what the job would copy.
std::unique_ptr<CopyBatch> BeginCopyKeepingIdentical(FileSystem& files, CopyReportSink sink);

// Reads the rest of file into *bytes (appending); false on a read error.
bool ReadAll(ReadableFile& file, std::string* bytes);

// The operating system's file services.
FileSystem& RealFileSystem();
// The same, where a second thread may look up sizes and read files while
// the first copies without hindering a copy; nullptr where it may not
// (Windows: a handle a look-up holds may make a replace of that name fail
// or wait).
FileSystem* RealFileSystemBesideCopies();

// The characters that end a directory part in a file name on this system:
// "\" and ":" on Windows, "/" elsewhere. The first is the one to join with.
std::u16string_view PathDelimiters();

}  // namespace fp
