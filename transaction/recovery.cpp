// Finishing a journal's list after a crash, forward or back.

#include "transaction/recovery.h"

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include "platform/in_use_wait.h"
#include "transaction/stage_name.h"
#include "transaction/target_index.h"

namespace fp {
namespace {

// What a name holds now.
struct Probe {
  bool exists = false;
  FileId id;
  std::error_code error;  // a failure other than "not there"

  // The volume is not compared: an entry's names all lie in one folder, so
  // on one file system, whose device number a remount may change (another
  // loop or device-mapper minor, a disk plugged in again, btrfs after a
  // restart) while its files keep their numbers.
  bool Is(const FileId& file) const { return exists && id.high == file.high && id.low == file.low; }
};

Probe ProbeName(FileSystem& files, const std::u16string& name) {
  Probe probe;
  const FileResult result = files.IdentityOf(name, &probe.id);
  if (result) {
    probe.exists = true;
  } else if (result.error() != std::errc::no_such_file_or_directory) {
    probe.error = result.error();
  }
  return probe;
}

bool Unsupported(const std::error_code& error) {
  return error == std::errc::function_not_supported ||
         error == std::errc::operation_not_supported || error == std::errc::not_supported;
}

// A step's failure, for the report: false, so callers can return it.
bool Failed(ListFinish* finish, const JournalEntry& entry, const std::u16string& name,
            std::error_code error) {
  finish->job = entry.job;
  finish->name = name;
  finish->error = error ? error : std::make_error_code(std::errc::io_error);
  return false;
}

// The three names of an entry, probed; false (with the report) when one
// cannot be examined.
struct Probes {
  Probe target;
  Probe stage;
  Probe backup;
};
// Going forward, only an old file ever has the backup's name: a new
// target's is left unprobed (and reads as free), one look-up a job fewer.
enum class Backup { kProbe, kOnlyForOldFile };
bool ProbeEntry(FileSystem& files, const JournalEntry& entry, Probes* probes, ListFinish* finish,
                Backup backup = Backup::kProbe) {
  probes->target = ProbeName(files, entry.target);
  if (probes->target.error) return Failed(finish, entry, entry.target, probes->target.error);
  probes->stage = ProbeName(files, entry.stage);
  if (probes->stage.error) return Failed(finish, entry, entry.stage, probes->stage.error);
  if (backup == Backup::kOnlyForOldFile && !entry.existed) {
    probes->backup = Probe{};
    return true;
  }
  probes->backup = ProbeName(files, entry.backup);
  if (probes->backup.error) return Failed(finish, entry, entry.backup, probes->backup.error);
  return true;
}

// Whether the folder holding name is gone (an uninstall, a temporary folder
// cleaned): then nothing of the list is left in it to sync or put back.
bool FolderGone(FileSystem& files, const std::u16string& name) {
  FileId id;
  const FileResult result = files.IdentityOf(FolderForIdentity(FolderOfName(name)), &id);
  return !result && (result.error() == std::errc::no_such_file_or_directory ||
                     result.error() == std::errc::not_a_directory);
}

// The entry's target was replaced by its staged copy and then by another
// file (the updated program saving one of its files): the old file under
// the stage's or backup's name proves the copy took the target's place,
// since only that step moves it there while the copy leaves the stage.
bool ReplacedSince(const JournalEntry& entry, const Probes& now) {
  return entry.existed && entry.staged && now.target.exists && !now.target.Is(entry.old_id) &&
         !now.target.Is(entry.staged_id) && !now.stage.Is(entry.staged_id) &&
         (now.stage.Is(entry.old_id) || now.backup.Is(entry.old_id));
}

// Whether the entry's files are in a state the list can have left them in:
// the target holds its old file or its staged copy, or is missing while it
// was new (or while its old file is aside); or some name holds one of the
// recorded files. An entry none of whose names holds anything it recorded
// is unknown: the files may be ours under numbers the journal does not know
// (a file system that numbers its files anew at each mount, as vfat), so
// nothing can be said of the target, and going back would be reported
// falsely.
bool Known(const JournalEntry& entry, const Probes& now) {
  const auto ours = [&](const Probe& probe) {
    return (entry.existed && probe.Is(entry.old_id)) || (entry.staged && probe.Is(entry.staged_id));
  };
  // A copy that never had a name is at its target or nowhere: a file of
  // another number there is someone else's (file systems with unnamed
  // files keep their numbers across a mount), and going back leaves it.
  return ours(now.target) || ours(now.stage) || ours(now.backup) ||
         (!entry.existed && !now.target.exists) || entry.unnamed;
}

// The other file now has the target's name: the list no longer owns it.
std::error_code Changed() { return std::make_error_code(std::errc::file_exists); }

// A list that went forward part way and cannot go back: not a journal
// left as it was (which a refusal says), but a list the next run finishes,
// forward once the step that failed (its report) succeeds.
ListFinish PartWay(ListFinish failed) {
  failed.end = ListEnd::kFailed;
  failed.problem = JournalProblem::kNone;
  return failed;
}

}  // namespace

ListFinish RefusedJournal(const JournalScan& scan) {
  ListFinish finish;
  finish.end = ListEnd::kRefused;
  finish.problem = scan.problem;
  finish.line = scan.line;
  finish.error = scan.error;
  return finish;
}

// One reading of the journal, entry by entry.
class JournalFinisher::Pass {
 public:
  // Whether a pass steps through the dropped jobs too.
  enum class Dropped { kSkip, kInclude };

  // Calls step for each job (dropped ones too where asked) until it
  // returns false. False when a step did, or the journal no longer reads as
  // it did.
  static bool Walk(FileSystem& files, const std::u16string& journal, const JournalScan& scan,
                   Dropped with_dropped, ListFinish* finish,
                   const std::function<bool(const JournalEntry&, bool dropped)>& step) {
    JournalReader reader(files, journal);
    JournalEntry entry;
    size_t seen = 0;
    while (reader.Next(&entry)) {
      ++seen;
      const bool dropped = entry.job < scan.dropped.size() && scan.dropped[entry.job];
      if (dropped && with_dropped == Dropped::kSkip) continue;
      if (!step(entry, dropped)) return false;
    }
    if (reader.Scan().problem != JournalProblem::kNone || seen != scan.jobs) {
      finish->problem = reader.Scan().problem;
      finish->error =
          reader.Scan().error ? reader.Scan().error : std::make_error_code(std::errc::io_error);
      finish->name = journal;
      return false;
    }
    return true;
  }
};

// Puts each folder of a list's targets on disk once, however many of the
// list's files it holds, as a pass over the journal meets them.
class JournalFinisher::FolderSync {
 public:
  explicit FolderSync(FileSystem& files) : files_(files), folders_(Seeds()) {}

  // Syncs the folder of entry's target unless it was synced already; a
  // folder that is gone has nothing left to sync.
  bool Add(const JournalEntry& entry, ListFinish* finish) {
    const TargetIndex::Key key = folders_.KeyOf(FileId{}, FolderOfName(entry.target));
    if (folders_.Find(key) != TargetIndex::npos) return true;
    folders_.Set(key, 0);
    const FileResult result = files_.SyncNames(entry.target);
    return result || FolderGone(files_, entry.target) ||
           Failed(finish, entry, FolderOfName(entry.target), result.error());
  }

 private:
  static std::array<uint64_t, 4> Seeds() {
    std::array<uint64_t, 4> seeds{};
    std::random_device random;
    for (uint64_t& seed : seeds) seed = static_cast<uint64_t>(random()) << 32 | random();
    return seeds;
  }

  FileSystem& files_;
  TargetIndex folders_;
};

bool JournalFinisher::CanForward(const JournalScan& scan, ListFinish* finish) {
  return Pass::Walk(files_, journal_, scan, Pass::Dropped::kSkip, finish,
                    [&](const JournalEntry& entry, bool /*dropped*/) {
                      Probes now;
                      if (!ProbeEntry(files_, entry, &now, finish, Backup::kOnlyForOldFile)) {
                        return false;
                      }
                      if (!entry.staged) return Failed(finish, entry, entry.stage, {});
                      if (now.target.Is(entry.staged_id) || ReplacedSince(entry, now)) return true;
                      if (!now.stage.Is(entry.staged_id)) {
                        return Failed(finish, entry, entry.stage,
                                      std::make_error_code(std::errc::no_such_file_or_directory));
                      }
                      // The backup's name must be free for the old file, or hold it
                      // already (a second name, or the old file moved there): the rename
                      // that puts it there would replace whatever has it.
                      const bool ready =
                          entry.existed ? (now.target.Is(entry.old_id) &&
                                           (!now.backup.exists || now.backup.Is(entry.old_id))) ||
                                              (!now.target.exists && now.backup.Is(entry.old_id))
                                        : !now.target.exists;
                      return ready || Failed(finish, entry, entry.target, Changed());
                    });
}

bool JournalFinisher::CanBack(const JournalScan& scan, ListFinish* finish) {
  const bool sealed = scan.state != JournalState::kStaging;
  return Pass::Walk(
      files_, journal_, scan, Pass::Dropped::kSkip, finish,
      [&](const JournalEntry& entry, bool /*dropped*/) {
        Probes now;
        if (!ProbeEntry(files_, entry, &now, finish)) return false;
        if (!Known(entry, now) && !FolderGone(files_, entry.target)) {
          // No system error: the target whose files are unknown says why.
          finish->problem = JournalProblem::kUnknownFiles;
          finish->job = entry.job;
          finish->name = entry.target;
          return false;
        }
        const bool applied = entry.staged && now.target.Is(entry.staged_id);
        const bool old_aside =
            entry.existed && (now.stage.Is(entry.old_id) || now.backup.Is(entry.old_id));
        // Staging never touches a target: a journal without its
        // end line whose targets changed was cut short later.
        if (!sealed && (applied || old_aside)) {
          // No system error: the target that changed says why.
          finish->problem = JournalProblem::kCutShort;
          finish->job = entry.job;
          finish->name = entry.target;
          return false;
        }
        if (applied && entry.existed && !old_aside) {
          return Failed(finish, entry, entry.target,
                        std::make_error_code(std::errc::no_such_file_or_directory));
        }
        // A file the list did not make took the target's name after its
        // old file was set aside (someone else's, written meanwhile):
        // putting the old file back would replace it.
        if (old_aside && now.target.exists && !applied && !now.target.Is(entry.old_id)) {
          return Failed(finish, entry, entry.target, Changed());
        }
        return true;
      });
}

bool JournalFinisher::PlaceUnnamed(const JournalEntry& entry, UnnamedCopy& copy,
                                   ListFinish* finish) {
  // No one else can have reached a file without a name: only the target's
  // name may have been taken since, which the link itself refuses.
  const FileResult placed = copy.Place(entry.target);
  if (!placed) {
    return Failed(finish, entry, entry.target,
                  placed.error() == std::errc::file_exists ? Changed() : placed.error());
  }
  NoteFileSystem(copy.Id().volume, entry.target);
  return Placed(entry, OldFileAt::kNowhere);
}

bool JournalFinisher::ForwardOwn(const JournalEntry& entry, ListFinish* finish) {
  if (unnamed_ && entry.job < unnamed_->size() && (*unnamed_)[entry.job]) {
    return PlaceUnnamed(entry, *(*unnamed_)[entry.job], finish);
  }
  // The run that staged the list has touched no target yet, so none holds
  // its copy and no old file has its backup name: of what a recovery run
  // must find out, only what someone else may have changed since the copy
  // was staged is looked at. The staged copy must still be ours, as the
  // rename moves whatever has its name.
  const Probe stage = ProbeName(files_, entry.stage);
  if (stage.error) return Failed(finish, entry, entry.stage, stage.error);
  if (!stage.Is(entry.staged_id)) {
    return Failed(finish, entry, entry.stage,
                  std::make_error_code(std::errc::no_such_file_or_directory));
  }
  NoteFileSystem(stage.id.volume, entry.target);
  if (!entry.existed) {
    // The rename itself refuses a name taken since Prepare looked.
    const FileResult placed =
        files_.PlaceStaged(entry.stage, entry.target, FileSystem::Placing::kOntoFreeName);
    if (placed) return Placed(entry, OldFileAt::kNowhere);
    return Failed(finish, entry, entry.target,
                  placed.error() == std::errc::file_exists ? Changed() : placed.error());
  }
  // The old file must still have the target's name: someone may have
  // written the target since Prepare looked, and the swap would move their
  // file aside, to be removed as the old one.
  const Probe target = ProbeName(files_, entry.target);
  if (target.error) return Failed(finish, entry, entry.target, target.error);
  if (!target.Is(entry.old_id)) return Failed(finish, entry, entry.target, Changed());
  const FileResult swapped =
      files_.PlaceStaged(entry.stage, entry.target, FileSystem::Placing::kSwapWithOld);
  if (swapped) return Placed(entry, OldFileAt::kStage);
  if (!Unsupported(swapped.error())) return Failed(finish, entry, entry.target, swapped.error());
  // Only this way does the backup's name matter: the old file takes it.
  const Probe backup = ProbeName(files_, entry.backup);
  if (backup.error) return Failed(finish, entry, entry.backup, backup.error);
  if (backup.exists) return Failed(finish, entry, entry.backup, Changed());
  if (!KeepOldFile(entry, finish)) return false;
  const FileResult placed = files_.RenameFile(entry.stage, entry.target);
  if (!placed) return Failed(finish, entry, entry.target, placed.error());
  return Placed(entry, OldFileAt::kBackup);
}

bool JournalFinisher::Placed(const JournalEntry& entry, OldFileAt old_file) {
  if (old_file_at_.size() <= entry.job) old_file_at_.resize(entry.job + 1, OldFileAt::kUnknown);
  old_file_at_[entry.job] = old_file;
  return true;
}

void JournalFinisher::NoteFileSystem(uint64_t volume, const std::u16string& target) {
  if (std::ranges::find(file_systems_, volume, &std::pair<uint64_t, std::u16string>::first) ==
      file_systems_.end()) {
    file_systems_.emplace_back(volume, target);
  }
}

bool JournalFinisher::Forward(const JournalScan& scan, Knowing knowing, ListFinish* finish) {
  placed_all_ = false;
  const bool forward = Pass::Walk(
      files_, journal_, scan, Pass::Dropped::kSkip, finish,
      [&](const JournalEntry& entry, bool /*dropped*/) {
        if (knowing == Knowing::kOwnStaging) return ForwardOwn(entry, finish);
        Probes now;
        if (!ProbeEntry(files_, entry, &now, finish, Backup::kOnlyForOldFile)) return false;
        // Replaced since: only the old file's removal is left (RemoveOldFiles).
        if (now.target.Is(entry.staged_id) || ReplacedSince(entry, now)) return true;
        if (!now.stage.Is(entry.staged_id)) {
          return Failed(finish, entry, entry.stage,
                        std::make_error_code(std::errc::no_such_file_or_directory));
        }
        if (entry.existed && now.target.Is(entry.old_id) && !now.backup.Is(entry.old_id)) {
          // One step where the system has it: the name never goes missing
          // and the staged copy's name then holds the old file.
          const FileResult swapped = files_.ExchangeFiles(entry.stage, entry.target);
          if (swapped) return true;
          if (!Unsupported(swapped.error())) {
            return Failed(finish, entry, entry.target, swapped.error());
          }
          if (now.backup.exists) return Failed(finish, entry, entry.backup, Changed());
          if (!KeepOldFile(entry, finish)) return false;
        } else if (entry.existed && now.target.Is(entry.old_id)) {
          // The old file has its backup name as well already.
        } else if (entry.existed ? now.target.exists || !now.backup.Is(entry.old_id)
                                 : now.target.exists) {
          return Failed(finish, entry, entry.target, Changed());
        }
        const FileResult placed = files_.RenameFile(entry.stage, entry.target);
        return placed || Failed(finish, entry, entry.target, placed.error());
      });
  placed_all_ = forward && knowing == Knowing::kOwnStaging;
  return forward;
}

bool JournalFinisher::KeepOldFile(const JournalEntry& entry, ListFinish* finish) {
  const FileResult linked = files_.LinkFile(entry.target, entry.backup);
  if (linked) return true;
  if (linked.error() == std::errc::file_exists) {
    return Failed(finish, entry, entry.backup, Changed());
  }
  const FileResult moved = files_.RenameFile(entry.target, entry.backup);
  return moved || Failed(finish, entry, entry.target, moved.error());
}

bool JournalFinisher::Back(const JournalScan& scan, ListFinish* finish) {
  // Every job is tried even after one fails, so as much as possible is old
  // again; the first failure is the one reported.
  bool all = true;
  ListFinish first;
  const bool read = Pass::Walk(
      files_, journal_, scan, Pass::Dropped::kInclude, finish,
      [&](const JournalEntry& entry, bool dropped) {
        ListFinish failure;
        Probes now;
        bool ok = ProbeEntry(files_, entry, &now, &failure);
        if (ok && !dropped) {
          if (entry.existed && !now.target.Is(entry.old_id)) {
            const std::u16string* old = now.stage.Is(entry.old_id)    ? &entry.stage
                                        : now.backup.Is(entry.old_id) ? &entry.backup
                                                                      : nullptr;
            if (old && now.target.exists && !(entry.staged && now.target.Is(entry.staged_id))) {
              // Never over a file the list did not make (see CanBack).
              ok = Failed(&failure, entry, entry.target, Changed());
            } else if (old) {
              const FileResult restored = files_.RenameFile(*old, entry.target);
              if (!restored) ok = Failed(&failure, entry, entry.target, restored.error());
            } else if (entry.staged && now.target.Is(entry.staged_id)) {
              ok = Failed(&failure, entry, entry.target,
                          std::make_error_code(std::errc::no_such_file_or_directory));
            }
          } else if (!entry.existed && entry.staged && now.target.Is(entry.staged_id)) {
            // Only while the name still holds the list's copy, looked at
            // and deleted in one folder (see DeleteFileIfSame).
            const FileResult removed = files_.DeleteFileIfSame(entry.target, entry.staged_id);
            if (!removed) ok = Failed(&failure, entry, entry.target, removed.error());
          } else if (entry.existed && now.backup.Is(entry.old_id)) {
            // The target still holds its old file: the backup is only a
            // second name of it. (A running program's file may refuse
            // losing a name; that name is handed over instead.)
            Removal removal;
            const FileResult removed = files_.RemoveWhenFree(entry.backup, &removal);
            if (!removed) ok = Failed(&failure, entry, entry.backup, removed.error());
            // Held open by another program (Windows), it may stay: it is
            // the target's own old file, so nothing of the list depends on
            // it, and the journal need not wait for it.
            if (removed && removal.fate != AsideFate::kRemoved) {
              ReportOldFileLeft(entry.target, removal);
            }
          }
        }
        if (ok) {
          // The staged copy goes; one never completed (its staging cut
          // short) goes whatever it holds, as no one else uses its name.
          const Probe stage = ProbeName(files_, entry.stage);
          if (stage.error) {
            ok = Failed(&failure, entry, entry.stage, stage.error);
          } else if (entry.staged && stage.Is(entry.staged_id)) {
            const FileResult removed = files_.DeleteFileIfSame(entry.stage, entry.staged_id);
            if (!removed) ok = Failed(&failure, entry, entry.stage, removed.error());
          } else if (!entry.staged && stage.exists && !(entry.existed && stage.Is(entry.old_id))) {
            const FileResult removed = files_.DeleteFile(entry.stage);
            if (!removed) ok = Failed(&failure, entry, entry.stage, removed.error());
          }
        }
        if (!ok && all) {
          all = false;
          first = failure;
        }
        return true;
      });
  if (!read) return false;
  if (!all) {
    finish->job = first.job;
    finish->name = first.name;
    finish->error = first.error;
  }
  return all;
}

bool JournalFinisher::SyncFolders(const JournalScan& scan, WithJournal with_journal,
                                  ListFinish* finish) {
  FolderSync folders(files_);
  const bool synced =
      Pass::Walk(files_, journal_, scan, Pass::Dropped::kInclude, finish,
                 [&](const JournalEntry& entry, bool) { return folders.Add(entry, finish); });
  if (!synced || with_journal == WithJournal::kNo) return synced;
  return SyncJournalName(finish);
}

bool JournalFinisher::SyncTargetFolders(const JournalScan& scan, ListFinish* finish) {
  if (!placed_all_ || !files_.SyncNamesCoversFileSystem()) {
    return SyncFolders(scan, WithJournal::kNo, finish);
  }
  for (const auto& [volume, target] : file_systems_) {
    if (const FileResult synced = files_.SyncNames(target); !synced) {
      finish->name = FolderOfName(target);
      finish->error = synced.error();
      return false;
    }
  }
  return true;
}

bool JournalFinisher::SyncJournalName(ListFinish* finish) {
  const FileResult result = files_.SyncNames(journal_);
  if (result) return true;
  finish->name = journal_;
  finish->error = result.error();
  return false;
}

bool JournalFinisher::Finish(const JournalScan& scan, ListFinish* finish) {
  // A list of new targets left no old file: that step, and the sync after
  // it, would change nothing.
  return SyncTargetFolders(scan, finish) &&
         (!scan.replaces || (RemoveOldFiles(scan, finish) && SyncTargetFolders(scan, finish))) &&
         RemoveJournal(finish);
}

bool JournalFinisher::RemoveUnrecordedCopies(const JournalScan& scan, ListFinish* finish) {
  std::array<uint64_t, 4> seeds{};
  std::random_device random;
  for (uint64_t& seed : seeds) seed = static_cast<uint64_t>(random()) << 32 | random();
  // The names the journal gives (Back dealt with them, and left any that
  // holds what it must not remove) and its folders, each once.
  TargetIndex named(seeds);
  std::u16string prefix;
  if (!Pass::Walk(files_, journal_, scan, Pass::Dropped::kInclude, finish,
                  [&](const JournalEntry& entry, bool) {
                    if (prefix.empty()) prefix = ListPrefix(entry.stage);
                    named.Set(named.KeyOf(FileId{}, entry.stage), entry.job);
                    return true;
                  })) {
    return false;
  }
  if (prefix.empty()) return true;
  TargetIndex folders(seeds);
  return Pass::Walk(
      files_, journal_, scan, Pass::Dropped::kInclude, finish,
      [&](const JournalEntry& entry, bool) {
        const std::u16string folder = FolderOfName(entry.target);
        const TargetIndex::Key key = folders.KeyOf(FileId{}, folder);
        if (folders.Find(key) != TargetIndex::npos) return true;
        folders.Set(key, 0);
        std::vector<std::u16string> leaves;
        if (const FileResult listed = files_.ListNames(folder, prefix, &leaves); !listed) {
          return FolderGone(files_, entry.target) || Failed(finish, entry, folder, listed.error());
        }
        for (const std::u16string& leaf : leaves) {
          const std::u16string name = folder + leaf;
          // Only a file this list made has its form and its tag: never a link
          // or a folder, never a name the journal gives.
          if (!IsStageLeaf(leaf) || named.Find(named.KeyOf(FileId{}, name)) != TargetIndex::npos ||
              files_.IsLink(name) || files_.KindOf(name) != FileKind::kRegular) {
            continue;
          }
          const FileResult removed = files_.DeleteFile(name);
          if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
            return Failed(finish, entry, name, removed.error());
          }
        }
        return true;
      });
}

bool JournalFinisher::RemoveOldFiles(const JournalScan& scan, ListFinish* finish) {
  // Every target holds its new file on disk by now, so no step depends on
  // an old file any more: one still in use (a running program's, on
  // Windows) is handed to the system's later removal rather than keeping
  // the journal, which would hold back every later list until it is free.
  return Pass::Walk(files_, journal_, scan, Pass::Dropped::kSkip, finish,
                    [&](const JournalEntry& entry, bool /*dropped*/) {
                      if (!entry.existed) return true;
                      // Where this object put the old file itself, only that
                      // name can hold it; still looked at, as it is deleted
                      // by name.
                      const OldFileAt known = entry.job < old_file_at_.size()
                                                  ? old_file_at_[entry.job]
                                                  : OldFileAt::kUnknown;
                      for (const std::u16string* name : {&entry.stage, &entry.backup}) {
                        if ((known == OldFileAt::kStage && name == &entry.backup) ||
                            (known == OldFileAt::kBackup && name == &entry.stage)) {
                          continue;
                        }
                        const Probe probe = ProbeName(files_, *name);
                        if (probe.error) return Failed(finish, entry, *name, probe.error);
                        if (!probe.Is(entry.old_id)) continue;
                        Removal removal;
                        const FileResult removed = files_.RemoveWhenFree(*name, &removal);
                        if (!removed) return Failed(finish, entry, *name, removed.error());
                        if (removal.fate != AsideFate::kRemoved)
                          ReportOldFileLeft(entry.target, removal);
                      }
                      return true;
                    });
}

void JournalFinisher::ReportOldFileLeft(const std::u16string& target, const Removal& removal) {
  const InUseWait* const wait = files_.TargetsInUseWait();
  InUseListener* const listener = wait ? wait->Listener() : nullptr;
  if (!listener) return;
  try {
    listener->OnMovedAside(target, removal.aside, removal.fate, removal.error);
  } catch (...) {
    // The record is lost; the list stands.
  }
}

bool JournalFinisher::RemoveJournal(ListFinish* finish) {
  FileResult result = files_.DeleteFile(journal_);
  if (result) result = files_.SyncNames(journal_);
  if (result) return true;
  finish->name = journal_;
  finish->error = result.error();
  return false;
}

void JournalFinisher::RemoveMadeFolders(const JournalScan& scan) {
  for (auto folder = scan.folders.rbegin(); folder != scan.folders.rend(); ++folder) {
    if (files_.RemoveEmptyFolder(*folder)) static_cast<void>(files_.SyncNames(*folder));
  }
}

ListFinish JournalFinisher::GoBack(const JournalScan& scan) {
  ListFinish finish;
  finish.went_back = scan.state == JournalState::kApplying;
  if (!CanBack(scan, &finish)) {
    finish.end = ListEnd::kRefused;
    return finish;
  }
  if (scan.state == JournalState::kApplying && !scan.torn) {
    // Without the mark a later run could still go forward where this one
    // gave up; going back stays sound either way, as once one target is old
    // again its staged copy is gone and forward is no longer possible. So
    // after a line the program stopped writing (the mark itself, maybe) it
    // is left out rather than joined to that line, which would then read
    // as damage and leave the list half done for a person.
    static_cast<void>(AppendJournalMark(files_, journal_, JournalMark::kAbandoned));
  }
  const bool back =
      Back(scan, &finish) &&
      (scan.state != JournalState::kStaging || RemoveUnrecordedCopies(scan, &finish)) &&
      SyncFolders(scan, WithJournal::kNo, &finish);
  // The folders go once the copies in them have: the journal still names
  // them until they are gone, so a stop here is finished by the next run.
  if (back) RemoveMadeFolders(scan);
  finish.end = back && RemoveJournal(&finish) ? ListEnd::kBack : ListEnd::kFailed;
  return finish;
}

ListFinish JournalFinisher::Recover() {
  const JournalScan scan = ScanJournal(files_, journal_);
  if (scan.problem != JournalProblem::kNone) {
    return RefusedJournal(scan);
  }
  ListFinish finish;
  if (scan.state == JournalState::kApplying && CanForward(scan, &finish)) {
    if (Forward(scan, Knowing::kNothing, &finish)) {
      finish.end = Finish(scan, &finish) ? ListEnd::kForward : ListEnd::kFailed;
      return finish;
    }
    ListFinish back = GoBack(scan);
    back.went_back = true;
    if (back.end == ListEnd::kBack) {
      // The step that made it go back is the news.
      back.job = finish.job;
      back.name = finish.name;
      back.error = finish.error;
    } else if (back.end == ListEnd::kRefused) {
      return PartWay(finish);
    }
    return back;
  }
  return GoBack(scan);
}

bool JournalFinisher::Prepare(const JournalScan& staged,
                              const std::vector<std::u16string>& staged_on, ListFinish* finish) {
  // The syncs of the targets' folders put the staged copies' names and
  // content on disk, and on POSIX (a sync of each file system) every
  // journal line written so far too; where they do not (Windows flushes
  // folder by folder), the seal's own sync puts those lines on disk with
  // the end line, as it always did. The journal's own name follows. Only
  // then is the journal sealed, with the applying mark in its end line
  // (ListTransaction::Apply), so at a power cut the disk holds one of: a
  // journal not sealed (its end line missing or damaged as its last line: a
  // lost tail), which goes back, no target touched; or a journal sealed as
  // applying, whose staged copies are all on disk, which goes forward. A
  // journal that says applying while a copy it names is not on disk cannot
  // be.
  if (files_.SyncNamesCoversFileSystem()) {
    for (const std::u16string& target : staged_on) {
      if (const FileResult synced = files_.SyncNames(target); !synced) {
        finish->name = FolderOfName(target);
        finish->error = synced.error();
        return false;
      }
    }
  } else {
    FolderSync folders(files_);
    if (!Pass::Walk(files_, journal_, staged, Pass::Dropped::kSkip, finish,
                    [&](const JournalEntry& entry, bool) { return folders.Add(entry, finish); })) {
      return false;
    }
  }
  return SyncJournalName(finish);
}

ListFinish JournalFinisher::Apply(const JournalScan& scan,
                                  std::vector<std::unique_ptr<UnnamedCopy>>* unnamed) {
  unnamed_ = unnamed;
  ListFinish finish;
  const auto back_because = [&](const ListFinish& why) {
    // The journal as it now is: the applying mark may or may not be in it.
    JournalScan now = ScanJournal(files_, journal_);
    if (now.problem != JournalProblem::kNone) now = scan;
    ListFinish back = GoBack(now);
    back.went_back = true;
    if (back.end == ListEnd::kBack) {
      back.job = why.job;
      back.name = why.name;
      back.error = why.error;
    } else if (back.end == ListEnd::kRefused) {
      return PartWay(why);
    }
    return back;
  };
  if (!Forward(scan, Knowing::kOwnStaging, &finish)) return back_because(finish);
  finish.end = Finish(scan, &finish) ? ListEnd::kForward : ListEnd::kFailed;
  return finish;
}

ListFinish JournalFinisher::Abandon(const JournalScan& scan) { return GoBack(scan); }

}  // namespace fp
