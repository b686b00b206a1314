// The copy driver, which carries out what the command line asks, and what it tells its observer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/waiting_names.h"
#include "common/text_file.h"
#include "platform/file_system.h"
#include "transaction/recovery.h"

namespace fp {

// What became of one copy job, for a record of the run.
struct JobReport {
  size_t job = 0;  // counted from 0 in list order; the single replace is job 0
  std::u16string source;
  std::u16string target;
  CopyReport report;
};

class ListLines;

// Watches what the copy driver does, for a record of the run. Every method
// has an empty default, so a watcher overrides only what it records. The
// driver calls them in the order things happen.
class CopyObserver {
 public:
  virtual ~CopyObserver() = default;

  // The steps of a single-file replace.
  enum class ReplaceStep {
    kCheck,         // source, target and their kinds were looked at (only reported on failure)
    kCopyToTemp,    // the source was copied to "<target>.tmp"
    kTempIsSource,  // the source is "<target>.tmp" itself: nothing to copy
    kReplace,       // "<target>.tmp" took the target's place in one step
    kCopyInPlace,   // no file could be made beside the target: the source was
                    // copied straight onto it (not crash-safe)
    kDone,          // the replace's outcome as a whole
  };
  // Where the "OK" of a job list went.
  enum class ResultPlace { kFile, kStandardOutput, kNowhere };

  // A single-file replace of target by a copy of source begins.
  virtual void OnReplace(const std::u16string& /*source*/, const std::u16string& /*target*/) {}
  // One step of it, from one name to another, and how it ended.
  virtual void OnReplaceStep(ReplaceStep /*step*/, const std::u16string& /*from*/,
                             const std::u16string& /*to*/, const CopyReport& /*report*/) {}
  // A job list is to be worked through; exists is false when there is none.
  virtual void OnJobList(const std::u16string& /*list*/, bool /*exists*/) {}
  // A job of the list is about to be copied (in job order): what the copies
  // tell a CopyProgress from now until the next job begins is its content
  // (the reports of earlier jobs, settled meanwhile, may come in between).
  virtual void OnJobBegun(size_t /*job*/) {}
  // One job of the list is settled (in job order).
  virtual void OnJob(const JobReport& /*job*/) {}
  // A job list could not be read to its end (or opened): the jobs read
  // before were carried out (error: why).
  virtual void OnListUnreadable(const std::error_code& /*error*/) {}
  // The list is worked through and its jobs reported: "OK" comes next.
  virtual void OnListDone() {}
  // "OK" was written to place (name is the result file's), or not, and why.
  virtual void OnResult(ResultPlace /*place*/, const std::u16string& /*name*/,
                        const std::error_code& /*error*/) {}

  // All-or-nothing job lists.
  // Why a list was not even staged.
  enum class ListRefusal {
    kNoStateFolder,   // there is no per-user folder for the journal
    kSharedFolder,    // other users may change the journal's folder (error: why)
    kLockBusy,        // the lock could not be had (error: why)
    kJournalLeft,     // an earlier run's journal is still there, not finished
    kJournalFailed,   // the journal could not be created (error: why)
    kListUnreadable,  // the list could not be read to its end (error: why)
  };
  // The lock the lists share could not be had (error: why).
  virtual void OnRunLock(const std::u16string& /*lock*/, const std::error_code& /*error*/) {}
  // A journal an earlier run left was found and finished, or not (see finish).
  virtual void OnRecovery(const std::u16string& /*journal*/, const ListFinish& /*finish*/) {}
  // One job of an all-or-nothing list was staged (kPending), had nothing to
  // do (kSameFile), or could not be staged (anything else: the list stops).
  virtual void OnStaged(const JobReport& /*job*/) {}
  // After a job could not be staged, each later job is only looked at, so
  // every job that would fail is named: kPending when it would have been
  // staged, else why it would fail.
  virtual void OnUnstaged(const JobReport& /*job*/) {}
  // The list's last job had an empty source and target (a blank line too
  // many at the end): it is no job, and was ignored.
  virtual void OnBlankJobIgnored(size_t /*job*/) {}
  // The list was not staged at all, and why.
  virtual void OnListRefused(ListRefusal /*why*/, const std::error_code& /*error*/) {}
  // How the staged list ended: applied, gone back, or left for the next run.
  // staged_all: every job was staged (else a job failed and it went back).
  virtual void OnListEnd(const ListFinish& /*finish*/, size_t /*jobs*/, bool /*staged_all*/) {}
};

// Where and how job lists are made all-or-nothing, for the driver.
struct ListSafety {
  bool all_or_nothing = false;  // [COPY] AllOrNothing
  // The journal and the lock in the per-user folder; empty when there is no
  // such folder.
  std::u16string journal;
  std::u16string lock;
  // 64 random bits a call: the staged copies' names.
  std::function<uint64_t()> random;
};

// The program's one job: put files in place as the command line says.
// - Two names: replace the second file with a copy of the first, through
//   "<target>.tmp".
// - One name: work through the job list in that file (result-file name,
//   then source/target line pairs) as one batch of crash-safe copies, make
//   them durable, and write "OK" into the result file.
// - Any other count: nothing.
// Nothing is reported to the caller: every failure is absorbed where it
// happens, and the result file says only that the list was worked through.
// An observer (which must outlive the driver) may watch each step and each
// job's report.
class CopyDriver {
 public:
  // safety, when given (it must outlive the driver), says where an
  // earlier run's journal would be and whether job lists are
  // all-or-nothing: a run with work first finishes such a journal, and a
  // list is then staged and applied as one (ListTransaction).
  explicit CopyDriver(FileSystem& files, CopyObserver* observer = nullptr,
                      const ListSafety* safety = nullptr)
      : files_(files), observer_(observer), safety_(safety) {}
  ~CopyDriver();
  CopyDriver(const CopyDriver&) = delete;
  CopyDriver& operator=(const CopyDriver&) = delete;

  void Run(const std::vector<std::u16string>& args);

  // Empties the current job's names; part of the program's shutdown.
  void Clear();

 private:
  void ReplaceSingleFile(const std::u16string& source, const std::u16string& target);
  CopyReport PlaceSingleFile(const std::u16string& source, const std::u16string& target,
                             const std::u16string& temp);
  CopyReport CheckSingleFile(const std::u16string& source, const std::u16string& target,
                             FileKind* target_kind);
  void Step(CopyObserver::ReplaceStep step, const std::u16string& from, const std::u16string& to,
            const CopyReport& report);
  void CopyJobList(const std::u16string& list);
  // Carries out the jobs of list; returns the result file's name (line 1),
  // empty when the list has none.
  std::u16string ReadJobList(const std::u16string& list);
  void WriteResult(const std::u16string& result_name);
  // Whether name, a result file's, names the run's journal or lock under
  // any spelling: a link to it, another name of its folder, or (Windows)
  // another case; also where neither exists yet.
  bool NamesRunFile(const std::u16string& name);
  // What a run works on: a job list, or not (a single-file replace).
  enum class Work { kJobList, kNoList };
  // Before any work: takes the lock when a journal is there or the run's
  // job list is to be all-or-nothing, and finishes an earlier run's
  // journal.
  void StartWork(Work work);
  void CopyJobListAllOrNothing(const std::u16string& list);
  // Stages the jobs of list; returns the result file's name.
  std::u16string StageJobList(const std::u16string& list);
  // After a job could not be staged: looks at each job left, without
  // staging it, for what would make it fail too. written: the hashes of
  // the targets staged so far, so a source one of them makes counts.
  void LookAtJobsLeft(ListLines& lines, size_t job, std::vector<size_t> written);
  void Settled(size_t job, const CopyReport& report);
  // Whether a replace refused for error may wait for the restart.
  bool WaitsForRestart(const std::error_code& error, const std::u16string& target);
  // Makes target's missing folders where the options say so.
  FileResult MakeFoldersFor(const std::u16string& target);
  // A list job's target held to the end: its copy is put beside it as
  // "<target>.tmp" and the system asked to move it there at the restart;
  // kAtRestart, or kFailed with nothing left when that cannot be done.
  CopyReport AtRestart(const std::u16string& source, const std::u16string& target);

  FileSystem& files_;
  CopyObserver* observer_;
  const ListSafety* safety_;
  std::unique_ptr<FileLock> lock_;
  std::error_code lock_error_;
  std::error_code folder_error_;  // why the journal's folder is not this user's alone
  // The current job's names: what the run is working on, kept until the
  // shutdown clears them (a list job's are copied to wait for its report,
  // where one is to come). The steps take the names they need as arguments.
  std::u16string SourceName;
  std::u16string TargetName;
  std::u16string TempName;
  std::u16string ListFileName;
  std::u16string ResultFileName;
  // The names of the jobs whose reports are still to come, oldest first.
  WaitingNames unsettled_;
  // What the observer hears of a settled job; kept, so its names' strings
  // are reused from one job to the next.
  JobReport settled_;
};

}  // namespace fp
