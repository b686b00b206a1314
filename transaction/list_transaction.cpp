// A job list that updates every target or none.

#include "transaction/list_transaction.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "transaction/stage_name.h"

namespace fp {
namespace {

std::array<uint64_t, 4> Seeds(const std::function<uint64_t()>& random) {
  return {random(), random(), random(), random()};
}

}  // namespace

ListTransaction::ListTransaction(FileSystem& files, std::u16string journal, std::u16string lock,
                                 std::function<uint64_t()> random)
    : files_(files),
      journal_(std::move(journal)),
      lock_(std::move(lock)),
      random_(std::move(random)),
      index_(Seeds(random_)),
      synced_folders_(Seeds(random_)) {}

ListTransaction::~ListTransaction() {
  if (begun_ && !finished_) static_cast<void>(Abandon());
}

FileResult ListTransaction::Begin() {
  std::error_code error;
  writer_ = JournalWriter::Create(files_, journal_, error);
  if (!writer_) return error;
  begun_ = true;
  tag_ = static_cast<uint32_t>(random_());
  if (const FileResult known = files_.IdentityOf(journal_, &journal_id_); !known) return known;
  lock_known_ = !lock_.empty() && files_.IdentityOf(lock_, &lock_id_).ok();
  return {};
}

FileResult ListTransaction::MakeFolders(const std::u16string& target) {
  const std::u16string folder = FolderOfName(target);
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  return files_.CreateFolders(folder, [this](const std::u16string& made) -> FileResult {
    // Its parent stands now, so its full name can be had; a recovery run
    // may work in another folder.
    std::u16string full;
    if (const FileResult known = files_.ResolveTarget(made, &full); !known) return known;
    writer_->AddFolder(full);
    if (const FileResult written = writer_->Flush(); !written) return written;
    staging_tried_ = true;
    folders_.push_back(full);
    return {};
  });
}

CopyReport ListTransaction::Stage(const std::u16string& source, const std::u16string& target) {
  // Both names are keyed by the entry they denote (the folder's identity
  // and the name as the file system compares it), so an earlier job's file
  // is found under every spelling of it: through a link to its folder or
  // to itself, or (Windows) in another case.
  TargetEntry to;
  FileResult found = files_.FindTargetEntry(target, &to);
  if (!found && found.error() == std::errc::no_such_file_or_directory &&
      files_.Options().missing_folders == MissingFolders::kCreate && !files_.IsLink(target)) {
    if (const FileResult made = MakeFolders(target); !made) {
      return {CopyOutcome::kTargetUnusable, made.error()};
    }
    found = files_.FindTargetEntry(target, &to);
  }
  if (!found) return {CopyOutcome::kTargetUnusable, found.error()};
  const TargetIndex::Key target_key = index_.KeyOf(to.folder, to.leaf);

  // A source an earlier job writes is read from that job's staged copy. The
  // source is looked up as a target is, so one that cannot be (a link naming
  // nothing, a folder) fails here: guessing could read the wrong file. Only
  // what a target may not be but a source may (read-only or hidden on
  // Windows, a link the target rules do not follow) is read as it is: no
  // earlier job can have written such a file.
  std::u16string read_from = source;
  bool from_stage = false;
  TargetEntry from;
  bool source_found = false;
  if (const FileResult result = files_.FindTargetEntry(source, &from); result) {
    const TargetIndex::Key source_key = index_.KeyOf(from.folder, from.leaf);
    if (source_key == target_key) return {CopyOutcome::kSameFile, {}};
    if (const size_t earlier = index_.Find(source_key); earlier != TargetIndex::npos) {
      read_from = FolderOfName(from.resolved) + StageLeaf(names_[earlier]);
      from_stage = true;
      if (const FileResult named = NameUnnamed(earlier, read_from); !named) {
        return {CopyOutcome::kFailed, named.error()};
      }
    } else if (!from.exists) {
      return {CopyOutcome::kSourceUnusable,
              std::make_error_code(std::errc::no_such_file_or_directory)};
    }
    source_found = true;
  } else if (const size_t earlier = from.dangling
                                        ? index_.Find(index_.KeyOf(from.folder, from.leaf))
                                        : TargetIndex::npos;
             earlier != TargetIndex::npos) {
    // A link to a file an earlier job makes names nothing yet: it reads
    // that job's copy, as it will once the list is applied.
    read_from = FolderOfName(from.resolved) + StageLeaf(names_[earlier]);
    from_stage = true;
    if (const FileResult named = NameUnnamed(earlier, read_from); !named) {
      return {CopyOutcome::kFailed, named.error()};
    }
  } else if (result.error() != std::errc::permission_denied) {
    return {CopyOutcome::kSourceUnusable, result.error()};
  }
  JournalEntry entry;
  entry.job = names_.size();
  entry.target = to.resolved;
  entry.existed = to.exists;
  entry.old_id = to.id;
  const std::u16string& resolved = entry.target;
  if (entry.existed && (entry.old_id == journal_id_ || (lock_known_ && entry.old_id == lock_id_))) {
    return {CopyOutcome::kTargetUnusable, std::make_error_code(std::errc::device_or_resource_busy)};
  }
  if (!from_stage) {
    // Copying a file onto itself could only lose it (another name of it,
    // a hard link, is still the same file). A new target is no file yet.
    if (source_found) {
      if (entry.existed && from.id == entry.old_id) return {CopyOutcome::kSameFile, {}};
    } else {
      std::error_code error;
      if (files_.KindOf(source, error) != FileKind::kRegular) {
        return {CopyOutcome::kSourceUnusable,
                error ? error : std::make_error_code(std::errc::invalid_argument)};
      }
      if (entry.existed && files_.SameFile(source, resolved)) return {CopyOutcome::kSameFile, {}};
    }
    // A target no earlier job writes, holding the source's content already,
    // needs no staged copy.
    if (entry.existed && files_.Options().identical_targets == IdenticalTargets::kKeep &&
        index_.Find(target_key) == TargetIndex::npos &&
        CompareContent(files_, source, resolved).outcome == CopyOutcome::kUnchanged) {
      unchanged_.push_back({target_key, source, resolved});
      return {CopyOutcome::kUnchanged, {}};
    }
  }
  // A later copy of a target left unchanged: the target is no longer left.
  std::erase_if(unchanged_, [&](const Unchanged& kept) { return kept.key == target_key; });

  // The journal names each folder before the first copy staged by name in
  // it exists, on disk, so no crash leaves a copy in a folder the journal
  // does not name (an unnamed copy leaves nothing anywhere). Within a folder the lines naming the
  // copies are written many jobs at a time: a stop (or a power cut, which may lose any unsynced end
  // of the journal) before they were written leaves copies that going back
  // finds by the list's name prefix in the named folders
  // (JournalFinisher's removal of unrecorded copies), as it finds those of
  // a lost tail. A name already taken (by chance or by someone guessing)
  // gets another.
  constexpr int kTries = 8;
  uint64_t name_key = 0;
  CopyReport copied;
  FileId staged;
  if (std::ranges::find(file_systems_, to.folder.volume,
                        &std::pair<uint64_t, std::u16string>::first) == file_systems_.end()) {
    file_systems_.emplace_back(to.folder.volume, resolved);
  }
  for (int tries = 1;; ++tries) {
    name_key = ListKey(tag_, static_cast<uint32_t>(random_()));
    const StageNames names = StageNamesFor(resolved, name_key);
    entry.stage = names.stage;
    entry.backup = names.backup;
    writer_->AddJob(entry);
    if (const FileResult written = writer_->FlushWhenFull(); !written) {
      return {CopyOutcome::kFailed, written.error()};
    }
    staging_tried_ = true;
    copied = StageOne(read_from, entry, &staged);
    if (copied) break;
    if (copied.error != std::errc::file_exists || tries == kTries) return copied;
  }
  writer_->AddStaged(entry.job, staged,
                     held_ ? JournalWriter::StagedAs::kUnnamed : JournalWriter::StagedAs::kNamed);

  // A target written again: the earlier copy will never be used.
  if (const size_t earlier = index_.Find(target_key); earlier != TargetIndex::npos) {
    if (unnamed_[earlier]) {
      unnamed_[earlier].reset();
    } else if (const FileResult removed =
                   files_.DeleteFile(FolderOfName(resolved) + StageLeaf(names_[earlier]));
               !removed) {
      return {CopyOutcome::kFailed, removed.error()};
    }
    writer_->AddDrop(earlier);
    dropped_[earlier] = true;
  }
  index_.Set(target_key, entry.job);
  names_.push_back(name_key);
  dropped_.push_back(false);
  unnamed_.push_back(std::move(held_));
  replaces_ = replaces_ || entry.existed;
  return {CopyOutcome::kPending, {}};
}

CopyReport ListTransaction::StageOne(const std::u16string& read_from, const JournalEntry& entry,
                                     FileId* staged) {
  held_.reset();
  if (!entry.existed && unnamed_supported_) {
    const CopyReport copied = files_.StageUnnamed(read_from, entry.target, {}, &held_);
    if (copied) {
      *staged = held_->Id();
      return copied;
    }
    // Where there are none (or no more may be held), by name.
    if (copied.error == std::errc::function_not_supported) unnamed_supported_ = false;
    if (copied.error != std::errc::function_not_supported &&
        copied.error != std::errc::too_many_files_open) {
      return copied;
    }
  }
  if (const FileResult synced = SyncJournalBeforeCopyIn(entry.stage); !synced) {
    return {CopyOutcome::kFailed, synced.error()};
  }
  // A new target has no file whose attributes the copy keeps: the look-up
  // is spared.
  const CopyReport copied =
      files_.StageCopy(read_from, entry.stage, entry.existed ? entry.target : std::u16string());
  if (!copied) return copied;
  if (const FileResult known = files_.IdentityOf(entry.stage, staged); !known) {
    return {CopyOutcome::kFailed, known.error()};
  }
  return copied;
}

FileResult ListTransaction::SyncJournalBeforeCopyIn(const std::u16string& name) {
  const TargetIndex::Key key = synced_folders_.KeyOf(FileId{}, FolderOfName(name));
  if (synced_folders_.Find(key) != TargetIndex::npos) return writer_->FlushWhenFull();
  if (const FileResult synced = writer_->Sync(); !synced) return synced;
  synced_folders_.Set(key, 0);
  return {};
}

FileResult ListTransaction::NameUnnamed(size_t job, const std::u16string& stage) {
  if (!unnamed_[job]) return {};
  // The journal names it there already, with its identity.
  if (const FileResult synced = SyncJournalBeforeCopyIn(stage); !synced) return synced;
  const FileResult named = unnamed_[job]->Place(stage);
  if (named) unnamed_[job].reset();
  return named;
}

ListFinish ListTransaction::Finished(ListFinish finish) {
  finished_ = true;
  return finish;
}

JournalScan ListTransaction::Staged() const {
  JournalScan staged;
  staged.jobs = names_.size();
  staged.dropped = dropped_;
  staged.folders = folders_;
  staged.replaces = replaces_;
  return staged;
}

ListFinish ListTransaction::GoBack(const ListFinish& why) {
  ListFinish finish = Abandon();
  finish.went_back = true;
  if (finish.end == ListEnd::kBack) {
    finish.job = why.job;
    finish.name = why.name;
    finish.error = why.error;
  }
  return finish;
}

ListFinish ListTransaction::Apply() {
  if (!begun_) return Finished({});
  ListFinish why;
  why.name = journal_;
  // Written whole and closed, so the finisher can read it (Windows lets no
  // one read a file open for writing).
  if (const FileResult written = writer_->Close(); !written) {
    why.error = written.error();
    return GoBack(why);
  }
  // The folders made reach the disk with the staged copies in them.
  for (const std::u16string& folder : folders_) {
    if (const FileResult synced = files_.SyncNames(folder); !synced) {
      why.name = folder;
      why.error = synced.error();
      return GoBack(why);
    }
  }
  JournalFinisher finisher(files_, journal_);
  std::vector<std::u16string> one_target_per_file_system;
  for (const auto& [volume, target] : file_systems_) one_target_per_file_system.push_back(target);
  if (!finisher.Prepare(Staged(), one_target_per_file_system, &why)) return GoBack(why);
  // Sealed as applying in one sync: the staged copies are on disk already
  // (see JournalFinisher::Prepare for why no power cut then leaves a list
  // part way).
  const FileResult sealed = writer_->Seal(names_.size(), JournalWriter::SealedAs::kApplying);
  writer_.reset();
  if (!sealed) {
    why.name = journal_;
    why.error = sealed.error();
    return GoBack(why);
  }
  // The journal is not read back whole: this run wrote it, and each pass
  // that acts on it checks every line and the end line as it reads them.
  JournalScan scan = Staged();
  scan.state = JournalState::kApplying;
  const ListFinish finish = finisher.Apply(scan, &unnamed_);
  // Whatever did not take its name (the list went back) goes now.
  unnamed_.clear();
  if (finish.end == ListEnd::kForward) {
    // The list is in place: the targets it left get the time a copy would
    // have given them. One this user may not change keeps its own; its
    // content is the source's either way.
    for (const Unchanged& kept : unchanged_) {
      static_cast<void>(files_.SettleUnchanged(kept.source, kept.target));
    }
  }
  return Finished(finish);
}

ListFinish ListTransaction::Abandon() {
  if (!begun_) {
    ListFinish nothing;
    nothing.end = ListEnd::kBack;
    return Finished(nothing);
  }
  if (writer_) {
    static_cast<void>(writer_->Flush());
    writer_.reset();
  }
  finished_ = true;
  // Never named, they go with their descriptors: nothing to remove.
  unnamed_.clear();
  held_.reset();
  JournalScan scan = ScanJournal(files_, journal_);
  if (scan.problem != JournalProblem::kNone && !staging_tried_) {
    // Nothing was staged, so the journal names nothing that exists, however
    // little of it was written.
    ListFinish finish;
    finish.end = files_.DeleteFile(journal_) ? ListEnd::kBack : ListEnd::kFailed;
    return finish;
  }
  if (scan.problem != JournalProblem::kNone) {
    return RefusedJournal(scan);
  }
  return JournalFinisher(files_, journal_).Abandon(scan);
}

}  // namespace fp
