// The POSIX copy engine behind CopyFile and CopyBatch.
#pragma once

// The POSIX copy engine behind FileSystem::CopyFile and CopyBatch, and the
// switches that let tests run each of its fallbacks. POSIX builds only.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/file_system.h"

namespace fp {

class InUseWait;
namespace posix {
struct Folder;
struct Target;
}  // namespace posix

// Which kernel features a copy may use. Each is on by default; a test
// switches one off to run the fallback the copy takes where the kernel or
// file system refuses it.
struct KernelFeatures {
  bool tmpfile = true;          // O_TMPFILE; off: a named temporary beside the target
  bool clone = true;            // FICLONE; off: copy_file_range
  bool copy_file_range = true;  // off: sendfile
  bool sendfile = true;         // off: a read/write loop
  bool link_tmpfile = true;     // naming an O_TMPFILE with linkat; off: the link is refused as
                                // across devices, and the content goes into a named temporary
};

// How many copies took each route; tests read it to see that a fallback
// really ran.
struct CopyRoutes {
  size_t cloned = 0;
  size_t copy_file_range = 0;
  size_t sendfile = 0;
  size_t read_write = 0;
  size_t unnamed_temporary = 0;
  size_t named_temporary = 0;
  size_t relinked = 0;  // an unnamed temporary that could not be linked, copied to a named one
  size_t in_place = 0;
  size_t syncfs = 0;
  size_t sparse = 0;  // copies of a file with holes: only its data ranges were written
};

// The files this process reads through its file system (OpenRead). The
// in-place fallback never writes into one of them: its reader would go on
// in the new content from the middle. Shared between the file system, its
// open files and the copy engine.
class FilesBeingRead {
 public:
  void Add(dev_t device, ino_t inode);
  void Remove(dev_t device, ino_t inode);
  bool Has(dev_t device, ino_t inode) const;

 private:
  mutable std::mutex mutex_;
  std::multiset<std::pair<dev_t, ino_t>> files_;
};

// The crash-safe copy itself: checks, kernel copy, temporaries, syncs.
class CopyEngine {
 public:
  // What a copy does with its target name: follow links to replace what is
  // there, or take it as it is, where it must name nothing: looked at
  // before the copy is written (kNewName), or only refused by the step that
  // names the copy (kFreshName: a name no one is expected to have, as a
  // staged copy's random one, is not worth a look of its own).
  enum class Naming { kReplace, kNewName, kFreshName };
  // When a copy's content reaches the disk: before its name shows it, or
  // with the caller's later sync (FileSystem::SyncNames).
  enum class Durability { kBeforeNamed, kWithLaterSync };

  // Grows the process's table of descriptors at once to what the copies
  // may hold, which is cheapest before the process starts other threads:
  // make the engine first.
  CopyEngine(const KernelFeatures& features, CopyRoutes* routes);
  ~CopyEngine();
  CopyEngine(const CopyEngine&) = delete;
  CopyEngine& operator=(const CopyEngine&) = delete;

  // FileSystem::CopyFile on native names.
  CopyReport CopyFile(const std::u16string& source, const std::u16string& target);
  // FileSystem::CopyToNewFile.
  CopyReport CopyToNewFile(const std::u16string& source, const std::u16string& target);
  // FileSystem::StageCopy.
  CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                       const std::u16string& like);
  // FileSystem::StageUnnamed. The copies it hands out must not outlive
  // this engine.
  CopyReport StageUnnamed(const std::u16string& source, const std::u16string& beside,
                          const std::u16string& like, std::unique_ptr<UnnamedCopy>* copy);
  // Syncs the file system that holds the open file fd, counted as a route.
  std::error_code SyncFileSystemOf(int fd);
  // Syncs the file system that holds the open file fd unless this engine
  // synced it before and nothing was changed through it since
  // (FileSystem::SyncNames).
  std::error_code SyncChangesOf(int fd);
  // Notes what a look-up of the file system (FindTargetEntry) found, for a
  // copy that follows at once (see State::LookedUpAt).
  void NoteLookedUp(const std::string& name, const struct stat& st);
  // Notes that something was changed through this engine's file system:
  // the next SyncChangesOf of every file system syncs it again.
  void NoteChange();
  // FileSystem::BeginCopy, or with IdenticalTargets::kKeep
  // FileSystem::BeginCopyKeepingIdentical.
  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink,
                                       IdenticalTargets identical = IdenticalTargets::kRewrite);
  // The run's wait for targets in use (FileSystem::WaitForTargetsInUse) for
  // the copies from now on; nullptr: one try.
  void WaitForTargetsInUse(InUseWait* wait);
  // Who hears of the content the copies from now on write
  // (FileSystem::ReportCopyProgress); nullptr: nobody.
  void ReportCopyProgress(CopyProgress* progress);
  // Where the file system records the files it has open for reading.
  const std::shared_ptr<FilesBeingRead>& Reading() const;

  struct State;

 private:
  // like (a native name, may be empty): see StageCopy.
  CopyReport Copy(const std::u16string& source, const std::u16string& target, Naming naming,
                  Durability durability, const std::string& like = {});
  // The folder name of a staged copy, opened once for the copies staged
  // there one after another; looked_up_at: see State::LookedUpAt.
  std::shared_ptr<posix::Folder> StageFolder(const std::string& name, uint64_t looked_up_at);
  // Gives target the attributes of like (a native name; empty: none) when
  // it names a regular file.
  void TakeLike(const std::string& like, uint64_t looked_up_at, posix::Target* target);
  // A count of changes no look-up was made at.
  static constexpr uint64_t kNotLookedUp = UINT64_MAX;

  std::unique_ptr<State> state_;
};

// A POSIX file system whose copies use only the given kernel features and
// count their routes into *routes (which may be null and must outlive it).
std::unique_ptr<FileSystem> MakePosixFileSystem(const KernelFeatures& features, CopyRoutes* routes);

}  // namespace fp
