// A job list that updates every target or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "transaction/journal.h"
#include "transaction/recovery.h"
#include "transaction/target_index.h"

namespace fp {

// A job list that updates every target or none. Each job's copy is staged
// (written and put on disk) under a hidden name beside its target, with a
// journal naming every staged copy written as it goes; once all are staged
// the journal is sealed and the targets are replaced in job order (see
// JournalFinisher), or, when any job cannot be staged, every staged copy
// is removed and no target changes.
//
// Jobs see earlier jobs' results as plain copies would: a job whose source
// is an earlier job's target reads that job's staged copy, and a target
// written twice gets the later copy (the earlier one is removed at once).
// Which earlier job wrote a file is found by a keyed hash of its folder's
// identity and its name as the file system compares it (TargetIndex), so memory holds no job's
// names: a few dozen bytes a job, and no file stays open between jobs (but,
// on POSIX, the folder the latest copy was staged in).
class ListTransaction {
 public:
  // random gives 64 random bits a call: the staged copies' names and the
  // hash keys. lock is the lock file the run holds (none when empty): like
  // the journal, it is never a target.
  ListTransaction(FileSystem& files, std::u16string journal, std::u16string lock,
                  std::function<uint64_t()> random);
  // A list neither applied nor abandoned is abandoned.
  ~ListTransaction();
  ListTransaction(const ListTransaction&) = delete;
  ListTransaction& operator=(const ListTransaction&) = delete;

  // Creates the journal; the list cannot go on without it.
  FileResult Begin();

  // Stages the job "copy source onto target": kPending when staged,
  // kSameFile when there is nothing to do, kUnchanged when the target holds
  // the source's content already and the files' options keep such targets
  // (nothing is staged; its time is brought in line once the list is
  // applied); any other outcome means this list cannot be applied (Abandon
  // it). A target's missing folders are made first where the options say
  // so, each recorded in the journal before it is made, so that going back
  // removes them again.
  CopyReport Stage(const std::u16string& source, const std::u16string& target);

  // Seals the journal and applies the staged list, or goes back when any of
  // that fails.
  ListFinish Apply();

  // Removes every staged copy and the journal: no target changes.
  ListFinish Abandon();

  // The jobs staged so far.
  size_t Jobs() const { return names_.size(); }

 private:
  ListFinish Finished(ListFinish finish);
  // What the journal records of the staged list, as a reading of it would
  // find (not sealed yet).
  JournalScan Staged() const;
  // Goes back because of why (its step and reason are reported).
  ListFinish GoBack(const ListFinish& why);
  // Makes the missing folders on the way to target, journaled.
  FileResult MakeFolders(const std::u16string& target);
  // Stages entry's copy of read_from: unnamed where it can (a new target),
  // else under entry.stage; *staged is its identity.
  CopyReport StageOne(const std::u16string& read_from, const JournalEntry& entry, FileId* staged);
  // Puts the journal on disk before the first copy with a name is made in
  // the folder of name (else only writes it when its buffer is full).
  FileResult SyncJournalBeforeCopyIn(const std::u16string& name);
  // Gives job's unnamed copy, if it has one, its staged name: a later job
  // reads it there.
  FileResult NameUnnamed(size_t job, const std::u16string& stage);

  // A target left as it was, whose time is brought in line once the list
  // is applied.
  struct Unchanged {
    TargetIndex::Key key;
    std::u16string source;
    std::u16string target;
  };

  FileSystem& files_;
  std::u16string journal_;
  std::u16string lock_;
  // The run's own files, which no job may replace: swapped with a staged
  // copy, the journal would be lost half way through the list, and the
  // lock let a second run in.
  FileId journal_id_;
  FileId lock_id_;
  bool lock_known_ = false;
  std::function<uint64_t()> random_;
  std::unique_ptr<JournalWriter> writer_;
  TargetIndex index_;
  // The folders into which a copy was staged by name, by name: before the
  // first such copy in each, the journal naming it is put on disk, so that
  // a power cut, which may keep a copy's name but lose the journal's
  // unsynced end, never leaves a copy in a folder the journal on disk does
  // not name.
  TargetIndex synced_folders_;
  // A staged target on each file system (by FileId::volume) that holds a
  // staged copy: where one sync covers a whole file system
  // (SyncNamesCoversFileSystem), syncing these puts every copy on disk
  // without another reading of the journal.
  std::vector<std::pair<uint64_t, std::u16string>> file_systems_;
  // The upper half of every staged name's key in this list (ListKey): what
  // finds the copies the lost end of a journal named.
  uint32_t tag_ = 0;
  // Each staged job's name key (StageLeaf), in job order, and whether a
  // later job of its target dropped it.
  std::vector<uint64_t> names_;
  std::vector<bool> dropped_;
  // By job: a new target's copy staged without a name, where the system
  // has such files (FileSystem::StageUnnamed). It is never under its staged
  // name, so a stop before the list is applied leaves nothing of it, and
  // applying links it to the target's name, where a named copy costs a
  // name for staging and a rename. Null for a copy staged by name.
  std::vector<std::unique_ptr<UnnamedCopy>> unnamed_;
  bool unnamed_supported_ = true;        // until StageUnnamed said otherwise
  std::unique_ptr<UnnamedCopy> held_;    // the job being staged: its unnamed copy
  bool replaces_ = false;                // some staged job's target existed
  std::vector<std::u16string> folders_;  // the folders this list made
  std::vector<Unchanged> unchanged_;
  bool begun_ = false;
  bool staging_tried_ = false;  // a copy was begun: the journal names it
  bool finished_ = false;
};

}  // namespace fp
