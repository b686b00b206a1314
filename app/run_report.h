// What the installer is told of a run: the exit code, a status file it can
// poll and a line per job, each kept by a small class of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/copy_driver.h"
#include "platform/file_system.h"
#include "platform/in_use_wait.h"

namespace fp {

class Sleeper;

// The exit codes of [COPY] ExitCodes=1.
enum class ExitCode : int {
  kDone = 0,            // every job done (the single replace: replaced)
  kSomeFailed = 1,      // some jobs failed, the others were done (the replace: not replaced)
  kNotApplied = 2,      // an all-or-nothing list was not applied: no target changed
  kListUnreadable = 3,  // the list could not be read (missing, unreadable, cut short)
  kRestart = 3010,      // as kDone, but something waits for a restart
};

// What became of a job, as the installer is told.
enum class JobOutcome {
  kCopied,      // the target holds the copy
  kFailed,      // the job could not be done
  kNotApplied,  // the all-or-nothing list it belongs to was given up
  kRestart,     // the copy waits for a restart to take the target's place
  kUnchanged,   // the target already held the source's content
};

// The outcome a copy's report gives; kNotApplied is never one of them.
JobOutcome OutcomeOf(const CopyReport& report);
// Its name in the job lines ("copied", "failed", ...).
std::string_view OutcomeName(JobOutcome outcome);

// Works out the exit code from what the driver and the waits report: the
// worst of what happened, in the order kListUnreadable, kNotApplied,
// kSomeFailed, kRestart, kDone. A run with no work is kDone.
class ExitCodeTally final : public CopyObserver, public InUseListener {
 public:
  ExitCode Code() const;
  // Whether something waits for a restart (a copy, or a running program's
  // old file marked for removal at restart).
  bool Restart() const { return restart_; }
  // The run ended by a failure of the program's own, before its work was
  // done: a list counts as unreadable, a single replace as not done.
  void Interrupted();

  void OnReplaceStep(ReplaceStep step, const std::u16string& from, const std::u16string& to,
                     const CopyReport& report) override;
  void OnJobList(const std::u16string& list, bool exists) override;
  void OnJob(const JobReport& job) override;
  void OnListUnreadable(const std::error_code& error) override;
  void OnListRefused(ListRefusal why, const std::error_code& error) override;
  void OnListEnd(const ListFinish& finish, size_t jobs, bool staged_all) override;
  void OnMovedAside(const std::u16string& target, const std::u16string& aside, AsideFate fate,
                    const std::error_code& error) override;

 private:
  void Count(const CopyReport& report);

  bool list_ = false;  // a job list was to be worked through
  bool unreadable_ = false;
  bool not_applied_ = false;
  bool failed_ = false;
  bool restart_ = false;
};

// What the status file says.
struct RunStatus {
  enum class Applied { kAll, kSome, kNone };

  uint64_t jobs = 0;         // counted before the first copy
  uint64_t done = 0;         // jobs whose outcome is final, in job order
  uint64_t failed = 0;       // of those, the failed ones
  uint64_t bytes = 0;        // the sources' bytes copied so far (see RunReport)
  uint64_t total_bytes = 0;  // the sources' bytes of every job
  bool finished = false;
  Applied applied = Applied::kAll;
  bool restart = false;
  ExitCode exit_code = ExitCode::kDone;
};

// The status file's text: an INI file of ASCII lines ended by CR LF, as
// Inno Setup's GetIniString, NSIS's ReadINIStr and a PowerShell reader take
// it.
std::string StatusText(const RunStatus& status);

// How far a status write goes.
enum class StatusWrite {
  kReplace,  // whole, renamed over the last: a kill never shows part of one
  kOnDisk,   // the same, and on disk, text and name, when Write returns
};

// Keeps the status file: each Write replaces it whole, written beside it
// ("<name>.tmp") and renamed over it in one step, so a reader never finds it
// half-written, even after a kill.
class StatusFile {
 public:
  StatusFile(FileSystem& files, std::u16string name);
  // The reason when the file could not be replaced (it then says what it
  // said before, and the file beside it is gone).
  FileResult Write(const RunStatus& status, StatusWrite how);
  // Removes what the last run under this name left, so that a poller finds
  // no status until this run has one. Best effort: a status that cannot be
  // removed is replaced by this run's first write.
  void Remove();

 private:
  FileSystem& files_;
  std::u16string name_;
  std::u16string beside_;
};

// One job's line: a JSON object of UTF-8 text, ending in LF.
std::string JobLine(size_t job, const std::u16string& source, const std::u16string& target,
                    JobOutcome outcome, const std::error_code& error);
// text as a JSON string with its quotes: a well-formed pair of surrogates
// as its UTF-8, a lone surrogate (a Windows name may hold one; on Linux a
// byte that is not UTF-8) as its \u escape, quotes, backslashes and control
// characters escaped, so the line is valid JSON whatever a name holds.
std::string JsonString(std::u16string_view text);
// JobLine and JsonString added to the end of out, for a caller that
// gathers many.
void AppendJobLine(std::string& out, size_t job, std::u16string_view source,
                   std::u16string_view target, JobOutcome outcome, const std::error_code& error);
void AppendJsonString(std::string& out, std::u16string_view text);

// Writes the job lines, one a job in job order, as their outcomes become
// final. Lines are gathered and written a few dozen kilobytes at a time,
// and on Flush. Failures are kept, not thrown: the first one stops the
// writing.
class JobLinesFile {
 public:
  JobLinesFile(FileSystem& files, std::u16string name);
  // Creates the file (an older one is truncated).
  FileResult Open();
  // Adds the line of a job (JobLine).
  FileResult Add(size_t job, std::u16string_view source, std::u16string_view target,
                 JobOutcome outcome, const std::error_code& error);
  // Writes what was gathered.
  FileResult Flush();
  // Writes what was gathered and puts the file on disk.
  FileResult Sync();
  FileResult Close();

 private:
  FileResult Failed();

  FileSystem& files_;
  std::u16string name_;
  std::unique_ptr<WritableFile> file_;
  std::string pending_;
  std::error_code error_;
};

// Builds and writes the job lines on a thread of its own, so the thread
// that settles the jobs does not wait for them: it hands each job's names
// and outcome over (copied into one buffer, no allocation a job), a few
// hundred jobs at a time, and reads how far the lines have come. What waits
// for the thread is bounded: a handover waits while too much does. The
// file is the thread's until Finish, and the caller's again after it.
class BackgroundLines {
 public:
  explicit BackgroundLines(JobLinesFile& file);
  // Writes what was handed over (not what was only added), and waits for
  // the thread.
  ~BackgroundLines();
  BackgroundLines(const BackgroundLines&) = delete;
  BackgroundLines& operator=(const BackgroundLines&) = delete;

  // Adds the line of a job, in job order (JobLine).
  void Add(size_t job, std::u16string_view source, std::u16string_view target, JobOutcome outcome,
           const std::error_code& error);
  // Hands the jobs added since the last call to the thread.
  void Hand();
  // The jobs whose lines are written (or given up, once the file failed),
  // the first ones in job order, and how many of them failed.
  struct Written {
    uint64_t jobs = 0;
    uint64_t failed = 0;
  };
  // What is written so far; never waits.
  Written Progress() const;
  // Hands the rest over and waits until every line is written.
  Written Finish();

 private:
  struct Job {
    size_t job;
    size_t source_size;
    size_t target_size;
    JobOutcome outcome;
    std::error_code error;
  };
  // Jobs and their names, one after another in one buffer.
  struct Jobs {
    std::vector<Job> jobs;
    std::u16string names;
  };
  void Work();
  // Tells the thread to finish once it has written what was handed over,
  // and waits for it.
  void Join();

  JobLinesFile& file_;
  Jobs added_;             // the caller's, not handed over yet
  bool given_up_ = false;  // the thread's: a line could not be built
  mutable std::mutex mutex_;
  std::condition_variable handed_over_;  // the thread has jobs to write, or is to finish
  std::condition_variable taken_;        // the thread took what was handed over
  Jobs handed_;                          // under mutex_, as the next ones below
  bool finishing_ = false;
  Written written_;
  std::thread thread_;  // last: it starts once the members it uses are made
};

// The jobs of a list and their sources' bytes, counted before the first
// copy; error: why the list could not be read to its end (the counts are
// then those read).
struct ListCount {
  uint64_t jobs = 0;
  uint64_t total_bytes = 0;
  std::error_code error;
};
// all_or_nothing: a last job of empty names is no job, as such a list
// treats it. stop, once requested, ends the count early (the counts are
// then those read).
ListCount CountJobs(FileSystem& files, const std::u16string& list, bool all_or_nothing,
                    const std::stop_token& stop = {});

// CountJobs on a thread of its own, so the copies need not wait for it.
// Destroying it asks the count to stop and waits for the thread, whatever
// ends the run.
class BackgroundCount {
 public:
  BackgroundCount(FileSystem& files, std::u16string list, bool all_or_nothing);
  // Whether the count is done; never waits.
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  // The count, once it is done (waits for it).
  const ListCount& Wait();

 private:
  ListCount count_;
  std::atomic<bool> ready_{false};
  std::jthread thread_;  // last: it starts once the members it writes are made
};

// The report of a job-list run (Report=1): keeps "<list>.status" and
// "<list>.jobs" beside the list. The status is written once the list's
// jobs are counted (at once for a missing list), then with the first job
// settled or the first progress of a copy
// (OnCopied, which the entry makes it hear) a second or more after the last
// write, never saying more is done than the job lines written show, and a
// last time, finished, on disk with the job lines, before "OK". Only that
// last one is synced: what a run says while it works matters to an
// installer that polls it, which a power loss ends too. tally (which must
// hear each event before this) gives the exit code and whether something
// waits for a restart.
//
// Bytes counts the settled jobs' bytes (a failed or given-up job's too: its
// outcome is final, so its share of the bar is done) and what the copies in
// flight have written: each settled job takes what its copy told out of
// those in flight, so a job cut short is not counted twice. A copied job's
// bytes are what its copy told (the copy knows them: no second look at the
// file); a failed job's are its source's size, an unchanged one's its
// size, looked up as it settles. Bytes never goes back (a job whose source
// shrank, or one cut short, holds the bar rather than move it back) and
// never passes TotalBytes (a source that grew since it was counted, or a
// copy told twice, fills the bar no further); the last status says the
// settled jobs' bytes, as far as TotalBytes goes.
//
// The count of the jobs and their sources' bytes runs on a second thread
// over count_files when given (which must be files itself, or see the same
// files, and allow look-ups and reads beside files' copies), else before
// the first copy. See WriteStatus for why a poller never sees it
// unfinished.
class RunReport final : public CopyObserver, public CopyProgress {
 public:
  // Where the job lines are built and written.
  enum class LinesOn {
    kSettlingThread,  // by the thread that settles the jobs, as they settle
    kOwnThread,       // by a BackgroundLines: the status's Done and Failed
                      // then say the jobs whose lines are written so far
  };
  RunReport(FileSystem& files, Sleeper& sleeper, const ExitCodeTally& tally, bool all_or_nothing,
            FileSystem* count_files = nullptr, LinesOn lines_on = LinesOn::kSettlingThread);

  void OnCopied(uint64_t bytes) override;

  void OnJobList(const std::u16string& list, bool exists) override;
  void OnJobBegun(size_t job) override;
  void OnJob(const JobReport& job) override;
  void OnStaged(const JobReport& job) override;
  void OnUnstaged(const JobReport& job) override;
  void OnListEnd(const ListFinish& finish, size_t jobs, bool staged_all) override;
  void OnListDone() override;

 private:
  // bytes: the job's share of Bytes; told: what its copy told of it.
  void Settle(size_t job, const std::u16string& source, const std::u16string& target,
              JobOutcome outcome, const std::error_code& error, uint64_t bytes, uint64_t told);
  // Writes the status when it is due: the first once the count is known,
  // later ones a second or more after the last.
  void StatusDue();
  // Takes the count when it is done, or (wait) once it is; whether it is
  // known.
  enum class CountWait { kNo, kYes };
  bool Counted(CountWait wait);
  void WriteStatus(bool finished);
  // The lines and counts of an all-or-nothing list once it has ended.
  void SettleAllOrNothing(bool applied);

  FileSystem& files_;
  Sleeper& sleeper_;
  const ExitCodeTally& tally_;
  bool all_or_nothing_;
  FileSystem* count_files_;
  std::unique_ptr<BackgroundCount> count_;
  bool counted_ = false;  // status_ holds Jobs and TotalBytes
  std::unique_ptr<StatusFile> status_file_;
  std::unique_ptr<JobLinesFile> lines_;
  LinesOn lines_on_;
  std::unique_ptr<BackgroundLines> background_lines_;  // after lines_, which it writes
  RunStatus status_;
  uint64_t settled_bytes_ = 0;    // the bytes of the settled jobs
  uint64_t in_flight_bytes_ = 0;  // what copies wrote of jobs not settled yet
  // What the copies told of each job begun and not settled yet, oldest
  // first (as many as the driver keeps names for: a batch's).
  std::deque<uint64_t> told_;
  std::chrono::milliseconds last_write_{0};
  std::u16string list_;
  // An all-or-nothing list's jobs wait for the list's end, when their
  // lines are written from a second reading of the list: only what staging
  // said is kept (a byte a job), and the reasons of those that failed.
  std::vector<uint8_t> staged_;
  std::map<size_t, std::error_code> errors_;
  bool ended_ = false;
};

// Hands each event to several observers in turn.
class ObserverFanOut final : public CopyObserver, public InUseListener {
 public:
  void Add(CopyObserver* observer) { observers_.push_back(observer); }
  void Add(InUseListener* listener) { listeners_.push_back(listener); }
  bool Empty() const { return observers_.empty() && listeners_.empty(); }

  void OnReplace(const std::u16string& source, const std::u16string& target) override;
  void OnReplaceStep(ReplaceStep step, const std::u16string& from, const std::u16string& to,
                     const CopyReport& report) override;
  void OnJobList(const std::u16string& list, bool exists) override;
  void OnJobBegun(size_t job) override;
  void OnJob(const JobReport& job) override;
  void OnListUnreadable(const std::error_code& error) override;
  void OnListDone() override;
  void OnResult(ResultPlace place, const std::u16string& name,
                const std::error_code& error) override;
  void OnRunLock(const std::u16string& lock, const std::error_code& error) override;
  void OnRecovery(const std::u16string& journal, const ListFinish& finish) override;
  void OnStaged(const JobReport& job) override;
  void OnUnstaged(const JobReport& job) override;
  void OnBlankJobIgnored(size_t job) override;
  void OnListRefused(ListRefusal why, const std::error_code& error) override;
  void OnListEnd(const ListFinish& finish, size_t jobs, bool staged_all) override;

  void OnWaited(const std::u16string& target, std::chrono::milliseconds waited,
                const std::error_code& reason, bool released) override;
  void OnBudgetSpent(std::chrono::milliseconds budget) override;
  void OnHolders(const std::u16string& target,
                 const std::vector<std::u16string>& programs) override;
  void OnMovedAside(const std::u16string& target, const std::u16string& aside, AsideFate fate,
                    const std::error_code& error) override;

 private:
  std::vector<CopyObserver*> observers_;
  std::vector<InUseListener*> listeners_;
};

}  // namespace fp
