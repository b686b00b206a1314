#include "transaction/list_transaction.h"

#include <array>
#include <system_error>

#include "transaction/stage_name.h"

namespace fp {
namespace {

std::array<uint64_t, 4> Seeds(const std::function<uint64_t()>& random) {
  return {random(), random(), random(), random()};
}

// A folder name as its identity is asked for: without its final separator
// (a root keeps it), "." for a bare name's folder.
std::u16string FolderForIdentity(const std::u16string& folder) {
  if (folder.empty()) return u".";
  if (folder.size() == 1) return folder;
  const char16_t before = folder[folder.size() - 2];
  if (PathDelimiters().find(before) != std::u16string_view::npos) return folder;
  return folder.substr(0, folder.size() - 1);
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

bool ListTransaction::KeyOf(const std::u16string& resolved, TargetIndex::Key* key,
                            std::error_code& error) {
  const std::u16string folder = FolderOfName(resolved);
  FileId id;
  const FileResult known = files_.IdentityOf(FolderForIdentity(folder), &id);
  if (known) {
    *key = index_.KeyOf(id, std::u16string_view(resolved).substr(folder.size()));
  } else if (known.error() == std::errc::no_such_file_or_directory) {
    *key = index_.KeyOf(FileId{}, resolved);
  } else {
    // A key by name where the same folder was keyed by identity before
    // would miss an earlier job's copy.
    error = known.error();
    return false;
  }
  return true;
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
  std::u16string resolved;
  FileResult found = files_.ResolveTarget(target, &resolved);
  if (!found && found.error() == std::errc::no_such_file_or_directory &&
      files_.Options().missing_folders == MissingFolders::kCreate && !files_.IsLink(target)) {
    if (const FileResult made = MakeFolders(target); !made) {
      return {CopyOutcome::kTargetUnusable, made.error()};
    }
    found = files_.ResolveTarget(target, &resolved);
  }
  if (!found) return {CopyOutcome::kTargetUnusable, found.error()};
  std::error_code error;
  TargetIndex::Key target_key;
  if (!KeyOf(resolved, &target_key, error)) return {CopyOutcome::kTargetUnusable, error};

  // A source an earlier job writes is read from that job's staged copy. The
  // source is looked up as a target is, so one that cannot be (a link naming
  // nothing, a folder) fails here: guessing could read the wrong file. Only
  // what a target may not be but a source may (read-only or hidden on
  // Windows, a link the target rules do not follow) is read as it is: no
  // earlier job can have written such a file.
  std::u16string read_from = source;
  bool from_stage = false;
  std::u16string resolved_source;
  if (const FileResult result = files_.ResolveTarget(source, &resolved_source); result) {
    TargetIndex::Key source_key;
    if (!KeyOf(resolved_source, &source_key, error)) {
      return {CopyOutcome::kSourceUnusable, error};
    }
    if (source_key == target_key) return {CopyOutcome::kSameFile, {}};
    if (const size_t earlier = index_.Find(source_key); earlier != TargetIndex::npos) {
      read_from = FolderOfName(resolved_source) + StageLeaf(names_[earlier]);
      from_stage = true;
    }
  } else if (result.error() != std::errc::permission_denied) {
    return {CopyOutcome::kSourceUnusable, result.error()};
  }
  JournalEntry entry;
  entry.job = names_.size();
  entry.target = resolved;
  if (const FileResult known = files_.IdentityOf(resolved, &entry.old_id); known) {
    entry.existed = true;
  } else if (known.error() != std::errc::no_such_file_or_directory) {
    return {CopyOutcome::kTargetUnusable, known.error()};
  }
  if (entry.existed && (entry.old_id == journal_id_ || (lock_known_ && entry.old_id == lock_id_))) {
    return {CopyOutcome::kTargetUnusable, std::make_error_code(std::errc::device_or_resource_busy)};
  }
  if (!from_stage) {
    if (files_.KindOf(source, error) != FileKind::kRegular) {
      return {CopyOutcome::kSourceUnusable,
              error ? error : std::make_error_code(std::errc::invalid_argument)};
    }
    // Copying a file onto itself could only lose it (another name of it,
    // a hard link, is still the same file). A new target is no file yet,
    // so the two lookups are spared there.
    if (entry.existed && files_.SameFile(source, resolved)) return {CopyOutcome::kSameFile, {}};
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

  // The journal names the staged copy before it exists, so no crash leaves
  // one it does not name. A name already taken (by chance or by someone
  // guessing) gets another.
  constexpr int kTries = 8;
  uint64_t name_key = 0;
  const TargetIndex::Key folder_key = synced_folders_.KeyOf(FileId{}, FolderOfName(resolved));
  for (int tries = 1;; ++tries) {
    name_key = ListKey(tag_, static_cast<uint32_t>(random_()));
    const StageNames names = StageNamesFor(resolved, name_key);
    entry.stage = names.stage;
    entry.backup = names.backup;
    writer_->AddJob(entry);
    const bool first_here = synced_folders_.Find(folder_key) == TargetIndex::npos;
    if (const FileResult written = first_here ? writer_->Sync() : writer_->Flush(); !written) {
      return {CopyOutcome::kFailed, written.error()};
    }
    if (first_here) synced_folders_.Set(folder_key, 0);
    staging_tried_ = true;
    const CopyReport copied = files_.StageCopy(read_from, entry.stage, resolved);
    if (copied) break;
    if (copied.error != std::errc::file_exists || tries == kTries) return copied;
  }
  FileId staged;
  if (const FileResult known = files_.IdentityOf(entry.stage, &staged); !known) {
    return {CopyOutcome::kFailed, known.error()};
  }
  writer_->AddStaged(entry.job, staged);

  // A target written again: the earlier copy will never be used.
  if (const size_t earlier = index_.Find(target_key); earlier != TargetIndex::npos) {
    const FileResult removed =
        files_.DeleteFile(FolderOfName(resolved) + StageLeaf(names_[earlier]));
    if (!removed) return {CopyOutcome::kFailed, removed.error()};
    writer_->AddDrop(earlier);
  }
  index_.Set(target_key, entry.job);
  names_.push_back(name_key);
  return {CopyOutcome::kPending, {}};
}

ListFinish ListTransaction::Finished(ListFinish finish) {
  finished_ = true;
  return finish;
}

ListFinish ListTransaction::Apply() {
  if (!begun_) return Finished({});
  const FileResult sealed = writer_->Seal(names_.size());
  writer_.reset();
  if (!sealed) {
    ListFinish finish = Abandon();
    finish.went_back = true;
    if (finish.end == ListEnd::kBack) {
      finish.name = journal_;
      finish.error = sealed.error();
    }
    return finish;
  }
  // The folders made reach the disk with the staged copies in them.
  for (const std::u16string& folder : folders_) {
    if (const FileResult synced = files_.SyncNames(folder); !synced) {
      ListFinish finish = Abandon();
      finish.went_back = true;
      if (finish.end == ListEnd::kBack) {
        finish.name = folder;
        finish.error = synced.error();
      }
      return finish;
    }
  }
  JournalFinisher finisher(files_, journal_);
  const JournalScan scan = ScanJournal(files_, journal_);
  if (scan.problem != JournalProblem::kNone) {
    return Finished(RefusedJournal(scan));
  }
  const ListFinish finish = finisher.Apply(scan);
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
