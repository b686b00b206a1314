// The in-memory file system the logic tests run on, with injected faults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace fp::test {

// An in-memory file system that keeps the FileSystem contract, records the
// operations that change something, and can be told to fail, for tests of
// the logic above it. Names are compared as given; a file's parent
// directory must exist (the root "" always does).
class MemoryFileSystem : public FileSystem {
 public:
  // Operations that can be made to fail. kCopy fails CopyFile and a batch's
  // Add (by source or target name) with an I/O error; kCreateBeside makes
  // the creation of a temporary beside the target fail for lack of
  // permission; kSync makes a batch's sync fail. The transaction's
  // services fail with an I/O error, by either name they are given:
  // kIdentity (IdentityOf), kResolve (ResolveTarget), kStage (StageCopy, by
  // source, stage or like), kRename (RenameFile), kExchange (ExchangeFiles),
  // kLink (LinkFile), kSyncNames (SyncNames, by the name or its folder); kLock makes TryLock
  // fail for lack of permission (HoldLock makes it find the lock taken).
  // kCreateFolder makes CreateFolders fail with an I/O error when it comes
  // to make that folder, kSettle SettleUnchanged (by target) with
  // permission_denied.
  enum class Op {
    kCopy,
    kDelete,
    kReplace,
    kCreate,
    kAppend,
    kRead,
    kWrite,
    kCreateBeside,
    kSync,
    kIdentity,
    kResolve,
    kStage,
    kRename,
    kExchange,
    kLink,
    kSyncNames,
    kLock,
    kCreateFolder,
    kSettle,
  };

  // Adds a file (and the directories above it).
  void AddFile(const std::u16string& name, std::string content);
  void AddDirectory(const std::u16string& name);
  // Adds something that is neither a file nor a directory (a FIFO, a
  // device): it exists, but no copy may read or replace it.
  void AddSpecial(const std::u16string& name);
  // The content of a file; empty when it does not exist.
  std::string Content(const std::u16string& name) const;
  bool Has(const std::u16string& name) const { return files_.count(name) > 0; }
  std::vector<std::u16string> FileNames() const;

  // Makes every later op on name fail ("" for every name).
  void Fail(Op op, const std::u16string& name = u"") { failures_.insert({op, name}); }
  // The reason a failing kReplace gives (permission_denied unless told).
  void SetReplaceReason(std::errc reason) { replace_reason_ = reason; }
  // Reads fail once this many bytes of a file have been read (of the file
  // name only, where one is given).
  void FailReadsAfter(size_t bytes, const std::u16string& name = u"") {
    read_limit_ = bytes;
    read_limit_name_ = name;
  }
  // Each read gives at most this many bytes, as a pipe or a network file may.
  void ReadInPieces(size_t bytes) { read_piece_ = bytes; }
  // Each copy tells the run's CopyProgress of its content this many bytes
  // at a time (kCopyProgressChunk unless told), as the real copies do a
  // chunk at a time.
  void CopyInChunks(size_t bytes) { copy_chunk_ = bytes; }
  // A copy of source (CopyFile, CopyToNewFile, a batch's Add, StageCopy; of
  // every source where none is given) fails with an I/O error once this
  // many bytes of a larger file are written and told, with nothing of it
  // left behind.
  void FailCopiesAfter(size_t bytes, const std::u16string& source = u"") {
    copy_limit_ = bytes;
    copy_limit_name_ = source;
  }
  // Makes alias a link to name: it denotes whatever name denotes, and
  // names nothing while name does not exist. A link to a folder is
  // followed by every name below it.
  void Alias(const std::u16string& alias, const std::u16string& name) { aliases_[alias] = name; }
  // The next tries refused tries of CopyFile, a batch's Add or ReplaceFile onto name
  // fail as a target in use does (std::errc::text_file_busy); while the
  // files wait for targets in use, each refused try is waited for within the
  // run's budget (see WaitForTargetsInUse).
  void HoldInUse(const std::u16string& name, int tries) { held_[name] = tries; }
  // Makes the file name a running program's, as Windows treats it: it
  // cannot be deleted (permission_denied) nor renamed over, but it may be
  // renamed and runs on under its new name (and under a second name
  // LinkFile gives it). RemoveWhenFree hands it over, and RenameFile over it
  // renames it aside first where the run's wait allows that
  // (InUseWait::ReplaceRunning), telling the wait's listener (both
  // AsideFate::kLeft: the fake has no restart to remove it at).
  void KeepRunning(const std::u16string& name) { running_.insert(name); }
  // Another program holds the file name open without delete sharing, as
  // Windows lets a program hold a file, for as long as the test says
  // (LetGo ends it): the file may lose no name while held, so it
  // cannot be deleted (permission_denied) nor renamed, nor renamed over or
  // swapped (text_file_busy), but it may be read and given a second name
  // (LinkFile), which is held as well. RemoveWhenFree leaves it under its
  // name (AsideFate::kHeld: the fake has no restart to remove it at).
  void HoldOpen(const std::u16string& name) { held_open_.insert(name); }
  void LetGo(const std::u16string& name) { held_open_.erase(name); }
  // Marks the file name read-only. The mark moves with the file when it is
  // renamed, and a staged copy that replaces nothing takes it from its
  // source, as the new-target rule gives a new file its source's
  // permissions. DeleteFile deletes a read-only file as any other.
  void SetReadOnly(const std::u16string& name) { read_only_.insert(name); }
  bool ReadOnly(const std::u16string& name) const { return read_only_.count(name) > 0; }
  // Makes ExchangeFiles report function_not_supported with nothing changed,
  // as on a file system that cannot swap two names in one step.
  void SetExchangeSupported(bool supported) { exchange_supported_ = supported; }
  // Makes LinkFile fail as on a file system of one name per file
  // (operation_not_permitted, as Linux gives it; nothing changed).
  void SetLinksSupported(bool supported) { links_supported_ = supported; }
  // Makes one SyncNames put on disk what was done in every folder, as a
  // sync of a whole file system does (SyncNamesCoversFileSystem), rather
  // than in the name's folder alone.
  void SetSyncCoversFileSystem(bool covers) { sync_covers_file_system_ = covers; }
  // Lets StageUnnamed make copies that wait without a name, as POSIX has
  // them (off: it is not supported, as on Windows), at most `most` held at
  // once (beyond: too_many_files_open, as when descriptors run out).
  void SetUnnamedCopies(bool supported, size_t most = SIZE_MAX) {
    unnamed_supported_ = supported;
    unnamed_most_ = most;
  }
  bool UnnamedSupported() const { return unnamed_supported_; }
  // The unnamed copies StageUnnamed handed out that are still held.
  size_t UnnamedHeld() const { return unnamed_.size(); }
  // Another process holds the lock of name (TryLock finds it taken), or no
  // longer holds it.
  void HoldLock(const std::u16string& name);
  void ReleaseLock(const std::u16string& name);
  // True while a FileLock of this file system (or HoldLock) holds name.
  bool Locked(const std::u16string& name) const { return locks_->count(name) > 0; }
  // The files whose content StageCopy wrote and no SyncNames of their
  // folder has put on disk yet, by the name they now have.
  std::vector<std::u16string> UnsyncedContent() const;
  // The machine loses power: every file in UnsyncedContent() is left empty,
  // as a file whose data never reached the disk reads back. (What was done
  // to names since their folder's last sync is kept.)
  void LosePower();
  // The file system is mounted again: it is seen under another device
  // number, and where the files are renumbered (as vfat does) every file
  // gets a new number too.
  enum class FileNumbers { kKept, kRenumbered };
  void Remount(FileNumbers numbers);
  // Removes folder and everything in it (an uninstall, a cleaned
  // temporary folder).
  void RemoveFolder(const std::u16string& folder);
  // Makes folder one that other users may change: CheckPrivateFolder fails
  // for it and every folder below it.
  void ShareFolder(const std::u16string& folder) { shared_.insert(folder); }
  // Lets ReplaceAtRestart succeed, as for an administrator on Windows; the
  // moves asked for are kept in RestartMoves() ("source target").
  void AllowRestartMoves() { restart_allowed_ = true; }
  const std::vector<std::string>& RestartMoves() const { return restart_moves_; }
  // No standard output is attached.
  void CloseStandardOutput() { stdout_attached_ = false; }
  const std::string& StandardOutputText() const { return stdout_; }

  // What changed, in order: "copy a b", "copy-new a b" (CopyToNewFile),
  // "copy-in-place a b", "delete a",
  // "move a b", "replace a b", "create a", "append a", "stage-copy a b"
  // (...), "remove-when-free a" (and "aside a b" when a went to b)
  // (StageCopy of a to the new file b), "rename a b", "exchange a b",
  // "sync-names f" (the folder f), "lock a", "make-folder f",
  // "remove-folder f", "settle a b" (SettleUnchanged); a batch adds
  // "stage a b" (the content of a is written into an unnamed temporary for
  // b), "sync" (every file system synced), "expose b" (the temporary takes
  // b's place) and "write-in-place a b" (b overwritten at once).
  const std::vector<std::string>& Log() const { return log_; }

  using FileSystem::CreateWrite;
  using FileSystem::KindOf;
  using FileSystem::OpenAppend;
  using FileSystem::OpenRead;

  FileKind KindOf(const std::u16string& name, std::error_code& error) override;
  bool FileExists(const std::u16string& name) override;
  FileResult SizeOf(const std::u16string& name, uint64_t* size) override;
  bool DirExists(const std::u16string& name) override;
  FileResult ForceDirectories(const std::u16string& name) override;
  FileResult DeleteFile(const std::u16string& name) override;
  FileResult RemoveWhenFree(const std::u16string& name, Removal* removal) override;
  CopyReport CopyFile(const std::u16string& source, const std::u16string& target) override;
  CopyReport CopyToNewFile(const std::u16string& source, const std::u16string& target) override;
  bool IsLink(const std::u16string& name) override;
  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override;
  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override;
  bool WritableWhereReplaceRefused(const std::error_code& error) override;
  bool SameFile(const std::u16string& a, const std::u16string& b) override;
  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override;
  std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                          std::error_code& error) override;
  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override;
  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                           std::error_code& error) override;
  std::unique_ptr<WritableFile> StandardOutput() override;
  FileResult IdentityOf(const std::u16string& name, FileId* id) override;
  FileResult ResolveTarget(const std::u16string& target, std::u16string* resolved) override;
  FileResult FindTargetEntry(const std::u16string& target, TargetEntry* entry) override;
  CopyReport StageUnnamed(const std::u16string& source, const std::u16string& beside,
                          const std::u16string& like, std::unique_ptr<UnnamedCopy>* copy) override;
  CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                       const std::u16string& like) override;
  FileResult RenameFile(const std::u16string& source, const std::u16string& target) override;
  FileResult ExchangeFiles(const std::u16string& a, const std::u16string& b) override;
  FileResult LinkFile(const std::u16string& existing, const std::u16string& link) override;
  FileResult SyncNames(const std::u16string& name) override;
  bool SyncNamesCoversFileSystem() const override { return sync_covers_file_system_; }
  std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) override;
  FileResult ListNames(const std::u16string& folder, std::u16string_view prefix,
                       std::vector<std::u16string>* leaves) override;
  FileResult CheckPrivateFolder(const std::u16string& name) override;
  FileResult CreateFolders(const std::u16string& name, const FolderHook& before_each) override;
  FileResult RemoveEmptyFolder(const std::u16string& name) override;
  FileResult FactsOf(const std::u16string& name, ContentFacts* facts) override;
  FileResult SettleUnchanged(const std::u16string& source, const std::u16string& target) override;
  FileResult ReplaceAtRestart(const std::u16string& source, const std::u16string& target) override;

 private:
  friend class MemoryCopyBatch;
  friend class MemoryUnnamedCopy;

  // An unnamed copy's file, by its identity, while its copy holds it.
  struct UnnamedFile {
    std::string content;
    std::u16string folder;  // where it was made (ParentOf)
    bool synced = false;    // a SyncNames of its folder came since it was written
    bool read_only = false;
  };
  FileResult PlaceUnnamed(uint64_t id, const std::u16string& target);
  // The checks and the reading that both StageCopy and StageUnnamed begin
  // with, a new copy of source to be made as name (StageCopy) or beside it
  // (StageUnnamed, which makes no name and so does not mind one taken):
  // kPending with the content read and whether the copy is read-only, or
  // the failure, nothing changed.
  enum class NameTaken { kRefused, kAllowed };
  CopyReport ReadForStaging(const std::u16string& source, const std::u16string& name,
                            const std::u16string& like, NameTaken taken, std::string* content,
                            bool* read_only);

  // A copy's source content and the name it will land on, once checked.
  struct CheckedCopy {
    std::string content;
    std::u16string final_target;
    bool in_place = false;
  };
  CopyReport Check(const std::u16string& source, const std::u16string& target, CheckedCopy* copy);

  std::u16string Resolve(const std::u16string& name) const;
  // name with the links to folders on its way followed, but not a link
  // that name itself is.
  std::u16string ResolveFolders(const std::u16string& name) const;
  std::error_code WaitWhileHeld(const std::u16string& target);
  // Tells the run's CopyProgress of a copy of source's size bytes, a chunk
  // at a time; false where the copy fails part way (FailCopiesAfter).
  bool TellCopied(const std::u16string& source, size_t size);
  bool Fails(Op op, const std::u16string& name) const;
  bool ParentExists(const std::u16string& name) const;
  void Record(const std::string& what, const std::u16string& a, const std::u16string& b = u"");
  std::unique_ptr<WritableFile> Writer(const std::u16string& name);
  // Whatever has the name itself (a file, link, folder or special).
  bool Taken(const std::u16string& name) const;
  // Moves the file or link named from to the name to, with its identity;
  // what had the name to is gone.
  void MoveEntry(const std::u16string& from, const std::u16string& to);
  // Renames the running program's file name to a new "~fp<hex>.old" beside
  // it, as a Windows run hands such a file over; returns the new name.
  std::u16string MoveAside(const std::u16string& name);
  // The file or link at name is a new one: it gets a new identity.
  void Renew(const std::u16string& name) {
    ids_.erase(name);
    unsynced_.erase(name);
    running_.erase(name);
    read_only_.erase(name);
    held_open_.erase(name);
  }

  std::map<std::u16string, std::string> files_;
  std::set<std::u16string> directories_;
  std::set<std::u16string> specials_;
  std::map<std::u16string, std::u16string> aliases_;
  std::set<std::pair<Op, std::u16string>> failures_;
  size_t read_limit_ = SIZE_MAX;
  size_t read_piece_ = SIZE_MAX;
  std::u16string read_limit_name_;
  size_t copy_chunk_ = static_cast<size_t>(kCopyProgressChunk);
  size_t copy_limit_ = SIZE_MAX;
  std::u16string copy_limit_name_;
  std::errc replace_reason_ = std::errc::permission_denied;
  bool stdout_attached_ = true;
  std::string stdout_;
  std::vector<std::string> log_;
  std::map<std::u16string, int> held_;
  // Identities, handed out from the counter when first asked for.
  std::map<std::u16string, uint64_t> ids_;
  uint64_t next_id_ = 1;
  uint64_t volume_ = 1;  // the device number IdentityOf gives
  bool sync_covers_file_system_ = false;
  bool unnamed_supported_ = false;
  size_t unnamed_most_ = SIZE_MAX;
  std::map<uint64_t, UnnamedFile> unnamed_;
  bool exchange_supported_ = true;
  bool links_supported_ = true;
  // See UnsyncedContent.
  std::set<std::u16string> unsynced_;
  std::set<std::u16string> running_;
  std::set<std::u16string> held_open_;
  std::set<std::u16string> read_only_;
  std::set<std::u16string> shared_;
  bool restart_allowed_ = false;
  std::vector<std::string> restart_moves_;
  unsigned asides_ = 0;  // RemoveWhenFree's names, counted
  // Shared with the locks handed out, which may outlive the file system.
  std::shared_ptr<std::set<std::u16string>> locks_ = std::make_shared<std::set<std::u16string>>();
};

}  // namespace fp::test
