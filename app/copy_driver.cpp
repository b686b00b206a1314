// The copy driver: the single-file replace and the two ways of working through a job list.

#include "app/copy_driver.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "app/temp_name.h"
#include "base/exceptions.h"
#include "common/text_file.h"
#include "platform/in_use_wait.h"
#include "platform/text_case.h"
#include "transaction/list_transaction.h"
#include "transaction/run_lock.h"
#include "transaction/stage_name.h"

namespace fp {

CopyDriver::~CopyDriver() = default;

void CopyDriver::Run(const std::vector<std::u16string>& args) {
  if (args.size() != 1 && args.size() != 2) return;
  if (safety_) StartWork(args.size() == 1 ? Work::kJobList : Work::kNoList);
  if (args.size() == 2) {
    ReplaceSingleFile(args[0], args[1]);
  } else if (safety_ && safety_->all_or_nothing) {
    CopyJobListAllOrNothing(args[0]);
  } else {
    CopyJobList(args[0]);
  }
}

// A job list read line by line, where the reader's exceptions end the
// reading and become its error: a list not read to its end is refused as a
// whole, for the reason the file service gave.
class ListLines {
 public:
  ListLines(FileSystem& files, const std::u16string& list) {
    Guard([&] { reader_ = std::make_unique<TextReader>(files, list); });
  }

  // True while the list has another line and no read has failed.
  bool More() {
    bool more = false;
    Guard([&] { more = !reader_->Eof(); });
    return more;
  }
  // The next line; empty at the end of the list or once a read failed.
  std::u16string Next() {
    std::u16string line;
    Guard([&] { line = reader_->ReadLine(); });
    return line;
  }
  bool Failed() const { return failed_; }
  // The system's reason, where the failure has one.
  const std::error_code& Error() const { return error_; }

 private:
  template <typename Read>
  void Guard(const Read& read) {
    if (failed_) return;
    try {
      read();
    } catch (const EInOutError& error) {
      failed_ = true;
      error_ = error.Reason();
    } catch (const std::exception&) {
      failed_ = true;
    }
  }

  std::unique_ptr<TextReader> reader_;
  bool failed_ = false;
  std::error_code error_;
};

void CopyDriver::StartWork(Work work) {
  if (safety_->journal.empty()) return;
  // Without a journal there is nothing to wait for unless this run applies
  // a list as a whole: a list copied job by job, and a single-file replace,
  // do just what they always did.
  const bool journal_found = files_.KindOf(safety_->journal) != FileKind::kMissing;
  if (!journal_found && !(work == Work::kJobList && safety_->all_or_nothing)) return;
  // Where another user may change the folder, a link planted at the
  // journal's or the lock's name would carry this run's writes to a file of
  // that user's choosing, and a journal found there may be forged: nothing
  // in it is used, and no list is applied.
  if (const FileResult own = files_.CheckPrivateFolder(FolderOfName(safety_->journal)); !own) {
    folder_error_ = own.error();
    if (journal_found && observer_) {
      JournalScan shared;
      shared.problem = JournalProblem::kSharedFolder;
      shared.error = folder_error_;
      observer_->OnRecovery(safety_->journal, RefusedJournal(shared));
    }
    return;
  }
  lock_ = TakeRunLock(files_, safety_->lock, lock_error_);
  if (!lock_) {
    if (observer_) observer_->OnRunLock(safety_->lock, lock_error_);
    return;
  }
  // The run that held the lock may have finished the journal meanwhile.
  if (files_.KindOf(safety_->journal) == FileKind::kMissing) return;
  const ListFinish finish = JournalFinisher(files_, safety_->journal).Recover();
  if (observer_) observer_->OnRecovery(safety_->journal, finish);
}

void CopyDriver::CopyJobListAllOrNothing(const std::u16string& list) {
  ListFileName = list;
  const bool exists = files_.FileExists(ListFileName);
  if (observer_) observer_->OnJobList(ListFileName, exists);
  if (!exists) return;
  ResultFileName = StageJobList(ListFileName);
  if (observer_) observer_->OnListDone();
  // "OK" means the list was worked through, applied or not.
  WriteResult(ResultFileName);
}

std::u16string CopyDriver::StageJobList(const std::u16string& list) {
  using Refusal = CopyObserver::ListRefusal;
  std::u16string result_name;
  const auto refuse = [&](Refusal why, const std::error_code& error) {
    if (observer_) observer_->OnListRefused(why, error);
    return result_name;
  };
  ListLines lines(files_, list);
  if (lines.More()) result_name = lines.Next();
  if (lines.Failed()) return refuse(Refusal::kListUnreadable, lines.Error());
  if (safety_->journal.empty()) return refuse(Refusal::kNoStateFolder, {});
  if (folder_error_) return refuse(Refusal::kSharedFolder, folder_error_);
  if (!lock_) return refuse(Refusal::kLockBusy, lock_error_);
  // A journal this run could not finish keeps its name: it is not replaced.
  if (files_.KindOf(safety_->journal) != FileKind::kMissing) {
    return refuse(Refusal::kJournalLeft, {});
  }
  ListTransaction transaction(files_, safety_->journal, safety_->lock, safety_->random);
  if (const FileResult begun = transaction.Begin(); !begun) {
    return refuse(Refusal::kJournalFailed, begun.error());
  }
  bool staged_all = true;
  // The targets so far, kept (as hashes: eight bytes a job) only while
  // someone listens: once a job fails, the jobs left are looked at against
  // them.
  std::vector<size_t> written;
  for (size_t job = 0; staged_all && lines.More(); ++job) {
    SourceName = lines.Next();
    TargetName = lines.Next();
    if (lines.Failed()) break;
    // One blank line too many at the end of the list is a slip, not a job:
    // it must not sink the whole update.
    if (SourceName.empty() && TargetName.empty() && !lines.More() && !lines.Failed()) {
      if (observer_) observer_->OnBlankJobIgnored(job);
      break;
    }
    const CopyReport report = transaction.Stage(SourceName, TargetName);
    if (observer_) observer_->OnStaged({job, SourceName, TargetName, report});
    staged_all = report.outcome == CopyOutcome::kPending ||
                 report.outcome == CopyOutcome::kSameFile ||
                 report.outcome == CopyOutcome::kUnchanged;
    if (!observer_) continue;
    if (!staged_all) {
      LookAtJobsLeft(lines, job + 1, std::move(written));
      break;
    }
    written.push_back(std::hash<std::u16string>()(TargetName));
  }
  if (lines.Failed()) {
    // A list not read to its end is not the list its writer meant: none of
    // it is applied.
    refuse(Refusal::kListUnreadable, lines.Error());
    staged_all = false;
  }
  const ListFinish finish = staged_all ? transaction.Apply() : transaction.Abandon();
  if (observer_) observer_->OnListEnd(finish, transaction.Jobs(), staged_all);
  return result_name;
}

void CopyDriver::LookAtJobsLeft(ListLines& lines, size_t job, std::vector<size_t> written) {
  // Sorted up to sorted; the hashes added after it are few, and merged in
  // now and then, so a long list costs no more than a sort.
  std::sort(written.begin(), written.end());
  size_t sorted = written.size();
  const auto was_written = [&](const std::u16string& name) {
    const size_t hash = std::hash<std::u16string>()(name);
    const auto middle = written.begin() + static_cast<std::ptrdiff_t>(sorted);
    return std::binary_search(written.begin(), middle, hash) ||
           std::find(middle, written.end(), hash) != written.end();
  };
  for (; lines.More(); ++job) {
    SourceName = lines.Next();
    TargetName = lines.Next();
    if (lines.Failed()) return;
    if (SourceName.empty() && TargetName.empty() && !lines.More() && !lines.Failed()) {
      observer_->OnBlankJobIgnored(job);
      break;
    }
    // The checks staging makes before it copies anything: a regular
    // source (or one an earlier job writes), a target that can be written.
    // A hash shared by chance only spares a source its check.
    CopyReport report{CopyOutcome::kPending, {}};
    std::error_code error;
    std::u16string resolved;
    if (!was_written(SourceName) && files_.KindOf(SourceName, error) != FileKind::kRegular) {
      report = {CopyOutcome::kSourceUnusable,
                error ? error : std::make_error_code(std::errc::invalid_argument)};
    } else if (const FileResult target = files_.ResolveTarget(TargetName, &resolved); !target) {
      report = {CopyOutcome::kTargetUnusable, target.error()};
    }
    if (report.outcome == CopyOutcome::kPending) {
      written.push_back(std::hash<std::u16string>()(TargetName));
      if (written.size() - sorted > 256) {
        const auto middle = written.begin() + static_cast<std::ptrdiff_t>(sorted);
        std::sort(middle, written.end());
        std::inplace_merge(written.begin(), middle, written.end());
        sorted = written.size();
      }
    }
    observer_->OnUnstaged({job, SourceName, TargetName, report});
  }
}

void CopyDriver::Clear() {
  SourceName.clear();
  TargetName.clear();
  TempName.clear();
  ListFileName.clear();
  ResultFileName.clear();
}

void CopyDriver::ReplaceSingleFile(const std::u16string& source, const std::u16string& target) {
  SourceName = source;
  TargetName = target;
  TempName = TempNameFor(TargetName);
  if (observer_) observer_->OnReplace(SourceName, TargetName);
  const CopyReport report = PlaceSingleFile(SourceName, TargetName, TempName);
  Step(CopyObserver::ReplaceStep::kDone, SourceName, TargetName, report);
}

void CopyDriver::Step(CopyObserver::ReplaceStep step, const std::u16string& from,
                      const std::u16string& to, const CopyReport& report) {
  if (observer_) observer_->OnReplaceStep(step, from, to, report);
}

CopyReport CopyDriver::PlaceSingleFile(const std::u16string& source, const std::u16string& target,
                                       const std::u16string& temp) {
  FileKind target_kind = FileKind::kMissing;
  const CopyReport checked = CheckSingleFile(source, target, &target_kind);
  if (checked.outcome != CopyOutcome::kCopied) {
    Step(CopyObserver::ReplaceStep::kCheck, source, target, checked);
    return checked;
  }
  if (target_kind == FileKind::kMissing) {
    if (const FileResult made = MakeFoldersFor(target); !made) {
      const CopyReport report{CopyOutcome::kTargetUnusable, made.error()};
      Step(CopyObserver::ReplaceStep::kCheck, source, target, report);
      return report;
    }
  }
  // The updater's own pattern: the new file was put beside the target as
  // "<target>.tmp" and only needs to take its place. A link there is not
  // that file, even when it leads to the source: renamed, it would make the
  // target a link.
  const bool temp_is_source = !files_.IsLink(temp) && files_.SameFile(source, temp);
  // A target that holds the source's content already is left as it is.
  // "<target>.tmp" as the source is still renamed: the caller expects it
  // gone, and the rename costs nothing a comparison would save.
  if (!temp_is_source && target_kind == FileKind::kRegular &&
      files_.Options().identical_targets == IdenticalTargets::kKeep &&
      CompareContent(files_, source, target).outcome == CopyOutcome::kUnchanged &&
      files_.SettleUnchanged(source, target)) {
    return {CopyOutcome::kUnchanged, {}};
  }
  if (!temp_is_source) {
    // temp is this program's own name beside the target: whatever lies
    // there goes, and the copy takes the name only as a new file, so a link
    // planted there meanwhile is never written through.
    files_.DeleteFile(temp);
    const CopyReport copied = files_.CopyToNewFile(source, temp);
    Step(CopyObserver::ReplaceStep::kCopyToTemp, source, temp, copied);
    // No file may be made beside the target, but the target itself may be
    // writable: the copy then overwrites it where it lies (not crash-safe,
    // and only in this case).
    if (copied.outcome == CopyOutcome::kFailed && copied.error == std::errc::permission_denied &&
        target_kind == FileKind::kRegular) {
      const CopyReport in_place = files_.CopyFile(source, target);
      Step(CopyObserver::ReplaceStep::kCopyInPlace, source, target, in_place);
      return in_place;
    }
    if (!copied) return copied;
  } else {
    Step(CopyObserver::ReplaceStep::kTempIsSource, temp, target, {CopyOutcome::kCopied, {}});
  }
  // One step: the target never goes missing. When the target is in use
  // (Windows) the rename fails and the complete copy waits under temp.
  const FileResult replaced = files_.ReplaceFile(temp, target);
  const CopyReport report = replaced ? CopyReport{CopyOutcome::kCopied, {}}
                                     : CopyReport{CopyOutcome::kFailed, replaced.error()};
  Step(CopyObserver::ReplaceStep::kReplace, temp, target, report);
  // A target that may be written but not renamed over (another user's file
  // in a sticky folder, a mount point) is written in place, and the copy
  // made for the rename goes.
  if (!replaced && target_kind == FileKind::kRegular &&
      files_.WritableWhereReplaceRefused(replaced.error())) {
    if (!temp_is_source) files_.DeleteFile(temp);
    const CopyReport in_place = files_.CopyFile(source, target);
    Step(CopyObserver::ReplaceStep::kCopyInPlace, source, target, in_place);
    return in_place;
  }
  // A target held to the end (Windows): the complete copy stays as
  // "<target>.tmp", and the system may be asked to move it over the target
  // at the next restart. Where it may not, the job fails as it did.
  if (!replaced && WaitsForRestart(replaced.error(), target) &&
      files_.ReplaceAtRestart(temp, target)) {
    return {CopyOutcome::kAtRestart, {}};
  }
  return report;
}

bool CopyDriver::WaitsForRestart(const std::error_code& error, const std::u16string& target) {
  return files_.Options().held_targets == HeldTargets::kReplaceAtRestart &&
         GoesAwayByItself(error, target);
}

FileResult CopyDriver::MakeFoldersFor(const std::u16string& target) {
  if (files_.Options().missing_folders != MissingFolders::kCreate) return {};
  const std::u16string folder = FolderOfName(target);
  // A link naming nothing is no missing folder.
  if (folder.empty() || files_.IsLink(target) || files_.DirExists(folder)) return {};
  return files_.CreateFolders(folder, {});
}

CopyReport CopyDriver::AtRestart(const std::u16string& source, const std::u16string& target) {
  // As the single replace leaves it: the copy under "<target>.tmp", which
  // takes only a free name.
  const std::u16string temp = TempNameFor(target);
  if (!files_.IsLink(temp) && files_.SameFile(source, temp)) {
    return files_.ReplaceAtRestart(temp, target) ? CopyReport{CopyOutcome::kAtRestart, {}}
                                                 : CopyReport{};
  }
  files_.DeleteFile(temp);
  if (!files_.CopyToNewFile(source, temp)) return {};
  if (files_.ReplaceAtRestart(temp, target)) return {CopyOutcome::kAtRestart, {}};
  files_.DeleteFile(temp);
  return {};
}

// Whether the replace may go ahead (kCopied) or why not; *target_kind is what
// the target is now.
CopyReport CopyDriver::CheckSingleFile(const std::u16string& source, const std::u16string& target,
                                       FileKind* target_kind) {
  std::error_code error;
  if (files_.KindOf(source, error) != FileKind::kRegular) {
    return {CopyOutcome::kSourceUnusable,
            error ? error : std::make_error_code(std::errc::invalid_argument)};
  }
  // Only a regular file (or nothing, or a link naming nothing) is replaced:
  // a folder, FIFO or device under the target's name stays as it is.
  *target_kind = files_.KindOf(target);
  if (*target_kind == FileKind::kDirectory || *target_kind == FileKind::kOther) {
    return {CopyOutcome::kTargetUnusable, std::make_error_code(std::errc::invalid_argument)};
  }
  // Copying a file onto itself could only lose it.
  if (files_.SameFile(source, target)) return {CopyOutcome::kSameFile, {}};
  return {CopyOutcome::kCopied, {}};
}

void CopyDriver::CopyJobList(const std::u16string& list) {
  ListFileName = list;
  const bool exists = files_.FileExists(ListFileName);
  if (observer_) observer_->OnJobList(ListFileName, exists);
  if (!exists) return;
  ResultFileName = ReadJobList(ListFileName);
  if (observer_) observer_->OnListDone();
  // "OK" means the list was worked through, whatever became of the copies
  // or of the reading, so it is written in any case.
  WriteResult(ResultFileName);
}

void CopyDriver::Settled(size_t job, const CopyReport& report) {
  if (unsettled_.Empty()) return;
  settled_.job = job;
  settled_.source.assign(unsettled_.FrontSource());
  settled_.target.assign(unsettled_.FrontTarget());
  unsettled_.Pop();
  settled_.report = report;
  if (!report.ok() && WaitsForRestart(report.error, settled_.target)) {
    if (const CopyReport later = AtRestart(settled_.source, settled_.target);
        later.outcome == CopyOutcome::kAtRestart) {
      settled_.report = later;
    }
  }
  if (observer_) observer_->OnJob(settled_);
}

std::u16string CopyDriver::ReadJobList(const std::u16string& list) {
  std::u16string result_name;
  const auto sink = [this](size_t job, const CopyReport& report) { Settled(job, report); };
  auto batch = files_.Options().identical_targets == IdenticalTargets::kKeep
                   ? BeginCopyKeepingIdentical(files_, sink)
                   : files_.BeginCopy(sink);
  const bool restart = files_.Options().held_targets == HeldTargets::kReplaceAtRestart;
  try {
    TextReader reader(files_, list);
    if (!reader.Eof()) {
      result_name = reader.ReadLine();
      for (size_t job = 0; !reader.Eof(); ++job) {
        SourceName = reader.ReadLine();
        TargetName = reader.ReadLine();
        // The names wait for their job's report only when someone listens
        // or a held target may still wait for the restart; they wait in
        // job order, as the reports come.
        if (observer_ || restart) unsettled_.Push(SourceName, TargetName);
        // A folder that cannot be made leaves the job to fail in its turn.
        static_cast<void>(MakeFoldersFor(TargetName));
        if (observer_) observer_->OnJobBegun(job);
        // One failed job never stops the others; Add reports, never throws.
        batch->Add(SourceName, TargetName);
      }
    }
  } catch (const std::exception& error) {
    // An unreadable list ends the reading; the jobs read so far are still
    // carried out and the result is still written.
    const auto* io = dynamic_cast<const EInOutError*>(&error);
    if (observer_) observer_->OnListUnreadable(io ? io->Reason() : std::error_code());
  }
  // Every copy is on disk before "OK" can be.
  batch->Finish();
  return result_name;
}

namespace {

std::u16string_view LeafOf(const std::u16string& name) {
  return std::u16string_view(name).substr(FolderOfName(name).size());
}

}  // namespace

bool CopyDriver::NamesRunFile(const std::u16string& name) {
  if (!safety_) return false;
  std::u16string resolved;
  const bool resolvable = files_.ResolveTarget(name, &resolved).ok();
  for (const std::u16string* own : {&safety_->journal, &safety_->lock}) {
    if (own->empty()) continue;
    // Another spelling of an existing file: a link to it, another case,
    // a short name.
    if (files_.SameFile(name, *own)) return true;
    // A file still to be made takes the run file's name when it goes into
    // that file's folder (under any name of the folder) under that name as
    // the system compares names.
    if (!resolvable || files_.KindOf(resolved) != FileKind::kMissing ||
        !SameNameInFolder(LeafOf(resolved), LeafOf(*own))) {
      continue;
    }
    if (files_.SameFile(FolderForIdentity(FolderOfName(resolved)),
                        FolderForIdentity(FolderOfName(*own)))) {
      return true;
    }
  }
  return false;
}

void CopyDriver::WriteResult(const std::u16string& result_name) {
  // An empty result name means standard output; with none attached the
  // line is lost quietly. An unwritable result file is not reported either.
  using Place = CopyObserver::ResultPlace;
  std::error_code error;
  Place place = Place::kFile;
  std::unique_ptr<WritableFile> result;
  // The run's journal and lock are never a result file: "OK" written into
  // the journal would make every later run refuse it as not its own, and
  // the lock's file is not the run's to write. They are busy, as for a job
  // target naming them.
  const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
  if (!result_name.empty() && NamesRunFile(result_name)) {
    if (observer_) observer_->OnResult(place, result_name, busy);
    return;
  }
  if (!result_name.empty()) {
    result = files_.CreateWrite(result_name, error);
    // A link naming nothing cannot be followed before it is written
    // through; if it led to a run file's name, the file just made there is
    // this run's own and still empty: an empty journal would hold back
    // every later list, so it goes again (an empty lock file is a lock
    // file as any other).
    if (result && files_.IsLink(result_name) && NamesRunFile(result_name)) {
      static_cast<void>(result->Close());
      if (files_.SameFile(result_name, safety_->journal)) {
        static_cast<void>(files_.DeleteFile(safety_->journal));
      }
      if (observer_) observer_->OnResult(place, result_name, busy);
      return;
    }
  } else {
    result = files_.StandardOutput();
    place = result ? Place::kStandardOutput : Place::kNowhere;
  }
  if (result) {
    bool written = result->Write("OK\r\n");
    if (written) written = result->Sync().ok();
    if (!written) error = result->Error();
    if (!result->Close() && !error) error = result->Error();
    // A failure without a reason of its own still must not read as success.
    if (!written && !error) error = std::make_error_code(std::errc::io_error);
  }
  if (observer_) observer_->OnResult(place, result_name, error);
}

}  // namespace fp
