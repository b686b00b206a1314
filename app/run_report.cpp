// The exit-code tally, the status file, the job lines and the report that
// keeps them beside a job list.
#include "app/run_report.h"

#include <algorithm>
#include <array>
#include <exception>

#include "app/temp_name.h"
#include "base/exceptions.h"
#include "base/unicode.h"
#include "common/text_file.h"
#include "platform/clock.h"
#include "platform/system_message.h"

namespace fp {

JobOutcome OutcomeOf(const CopyReport& report) {
  switch (report.outcome) {
    case CopyOutcome::kCopied:
    case CopyOutcome::kCopiedInPlace:
    case CopyOutcome::kPending:
      return JobOutcome::kCopied;
    // A target that is its source already holds the source's content.
    case CopyOutcome::kSameFile:
    case CopyOutcome::kUnchanged:
      return JobOutcome::kUnchanged;
    case CopyOutcome::kAtRestart:
      return JobOutcome::kRestart;
    case CopyOutcome::kSourceUnusable:
    case CopyOutcome::kTargetUnusable:
    case CopyOutcome::kFailed:
      break;
  }
  return JobOutcome::kFailed;
}

std::string_view OutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kCopied:
      return "copied";
    case JobOutcome::kFailed:
      return "failed";
    case JobOutcome::kNotApplied:
      return "not-applied";
    case JobOutcome::kRestart:
      return "restart";
    case JobOutcome::kUnchanged:
      return "unchanged";
  }
  return "failed";
}

// The exit code.

ExitCode ExitCodeTally::Code() const {
  if (unreadable_) return ExitCode::kListUnreadable;
  if (not_applied_) return ExitCode::kNotApplied;
  if (failed_) return ExitCode::kSomeFailed;
  if (restart_) return ExitCode::kRestart;
  return ExitCode::kDone;
}

void ExitCodeTally::Interrupted() {
  if (list_) {
    unreadable_ = true;
  } else {
    failed_ = true;
  }
}

void ExitCodeTally::Count(const CopyReport& report) {
  const JobOutcome outcome = OutcomeOf(report);
  if (outcome == JobOutcome::kFailed) failed_ = true;
  if (outcome == JobOutcome::kRestart) restart_ = true;
}

void ExitCodeTally::OnReplaceStep(ReplaceStep step, const std::u16string& /*from*/,
                                  const std::u16string& /*to*/, const CopyReport& report) {
  if (step != ReplaceStep::kDone) return;
  // A replace that did nothing (source and target one file) did not
  // replace: only the replace itself counts as done.
  if (report.outcome == CopyOutcome::kSameFile) {
    failed_ = true;
    return;
  }
  Count(report);
}

void ExitCodeTally::OnJobList(const std::u16string& /*list*/, bool exists) {
  list_ = true;
  if (!exists) unreadable_ = true;
}

void ExitCodeTally::OnJob(const JobReport& job) { Count(job.report); }

void ExitCodeTally::OnListUnreadable(const std::error_code& /*error*/) { unreadable_ = true; }

void ExitCodeTally::OnListRefused(ListRefusal why, const std::error_code& /*error*/) {
  if (why == ListRefusal::kListUnreadable) {
    unreadable_ = true;
  } else {
    not_applied_ = true;
  }
}

void ExitCodeTally::OnListEnd(const ListFinish& finish, size_t /*jobs*/, bool /*staged_all*/) {
  if (finish.end != ListEnd::kForward) not_applied_ = true;
}

void ExitCodeTally::OnMovedAside(const std::u16string& /*target*/, const std::u16string& /*aside*/,
                                 AsideFate fate, const std::error_code& /*error*/) {
  if (fate == AsideFate::kRemovedAtRestart) restart_ = true;
}

// The status file.

std::string StatusText(const RunStatus& status) {
  const auto line = [](std::string_view key, const std::string& value) {
    return std::string(key) + "=" + value + "\r\n";
  };
  const auto number = [](uint64_t value) { return std::to_string(value); };
  std::string applied = "all";
  if (status.applied == RunStatus::Applied::kSome) applied = "some";
  if (status.applied == RunStatus::Applied::kNone) applied = "none";
  return "[Progress]\r\n" + line("Jobs", number(status.jobs)) + line("Done", number(status.done)) +
         line("Failed", number(status.failed)) + line("Bytes", number(status.bytes)) +
         line("TotalBytes", number(status.total_bytes)) + "[Result]\r\n" +
         line("State", status.finished ? "finished" : "running") + line("Applied", applied) +
         line("Restart", status.restart ? "1" : "0") +
         line("ExitCode", std::to_string(static_cast<int>(status.exit_code)));
}

StatusFile::StatusFile(FileSystem& files, std::u16string name)
    : files_(files), name_(std::move(name)), beside_(TempNameFor(name_)) {}

FileResult StatusFile::Write(const RunStatus& status, StatusWrite how) {
  std::error_code error;
  // The name beside is made anew, never opened through what has it: the
  // list's folder may be one others write to, and a link or second name
  // planted there must not make this run write into someone's file. What
  // a killed run left there goes first.
  static_cast<void>(files_.DeleteFile(beside_));
  std::unique_ptr<WritableFile> file = files_.CreateNew(beside_, error);
  if (!file) return error;
  // On disk: the text reaches the disk before its name does, so a power
  // loss never shows a status that says more than was written.
  bool written =
      file->Write(StatusText(status)) && (how == StatusWrite::kReplace || file->Sync().ok());
  if (!written) error = file->Error();
  if (!file->Close() && written) {
    written = false;
    error = file->Error();
  }
  if (written) {
    // ReplaceFile puts the rename on disk; RenameFile leaves that to the
    // system, which is all a kill needs.
    const FileResult replaced = how == StatusWrite::kOnDisk ? files_.ReplaceFile(beside_, name_)
                                                            : files_.RenameFile(beside_, name_);
    if (replaced) return {};
    error = replaced.error();
  }
  files_.DeleteFile(beside_);
  return error ? error : std::make_error_code(std::errc::io_error);
}

void StatusFile::Remove() {
  static_cast<void>(files_.DeleteFile(name_));
  static_cast<void>(files_.DeleteFile(beside_));
}

// The job lines.

void AppendJsonString(std::string& out, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Most of a name is ASCII that stands as it is: such a run is copied
  // whole, a unit a byte. Other characters that stand as they are (well-
  // formed pairs among them) are converted a run at a time: a conversion a
  // character costs more than the rest of a job's line.
  static constexpr auto kPlainAscii = [] {
    std::array<bool, 0x80> plain{};
    for (unsigned c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
  }();
  size_t i = 0;
  while (i < text.size()) {
    // Written as it is scanned, into room for the rest of the text, which
    // is cut back to what the run took.
    const size_t at = out.size();
    out.resize(at + (text.size() - i));
    char* const run = out.data() + at;
    size_t taken = 0;
    while (i + taken < text.size() && text[i + taken] < 0x80 && kPlainAscii[text[i + taken]]) {
      run[taken] = static_cast<char>(text[i + taken]);
      ++taken;
    }
    out.resize(at + taken);
    i += taken;
    if (i == text.size()) break;
    size_t end = i;
    const char16_t unit = text[i];
    if (unit > 0x7F) {
      // Up to the next unit that must be escaped, or the next ASCII.
      while (end < text.size() && text[end] > 0x7F) {
        const char16_t u = text[end];
        if (u >= 0xD800 && u <= 0xDBFF && end + 1 < text.size() && text[end + 1] >= 0xDC00 &&
            text[end + 1] <= 0xDFFF) {
          end += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          break;  // lone: escaped below
        } else {
          ++end;
        }
      }
      if (end > i) {
        AppendUtf16AsUtf8(out, text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    if (unit == u'"') {
      out += "\\\"";
    } else if (unit == u'\\') {
      out += "\\\\";
    } else if (unit == u'\n') {
      out += "\\n";
    } else if (unit == u'\r') {
      out += "\\r";
    } else if (unit == u'\t') {
      out += "\\t";
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    }
    ++i;
  }
  out += '"';
}

std::string JsonString(std::u16string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

void AppendJobLine(std::string& out, size_t job, std::u16string_view source,
                   std::u16string_view target, JobOutcome outcome, const std::error_code& error) {
  out += "{\"job\":";
  out += std::to_string(job + 1);
  out += ",\"source\":";
  AppendJsonString(out, source);
  out += ",\"target\":";
  AppendJsonString(out, target);
  out += ",\"outcome\":\"";
  out += OutcomeName(outcome);
  out += '"';
  if (error) {
    out += ",\"error\":";
    out += std::to_string(error.value());
    out += ",\"reason\":";
    AppendJsonString(out, SystemMessageInEnglish(error));
  }
  out += "}\n";
}

std::string JobLine(size_t job, const std::u16string& source, const std::u16string& target,
                    JobOutcome outcome, const std::error_code& error) {
  std::string line;
  AppendJobLine(line, job, source, target, outcome, error);
  return line;
}

JobLinesFile::JobLinesFile(FileSystem& files, std::u16string name)
    : files_(files), name_(std::move(name)) {}

FileResult JobLinesFile::Failed() {
  if (!error_) error_ = file_ ? file_->Error() : std::error_code();
  if (!error_) error_ = std::make_error_code(std::errc::io_error);
  file_.reset();
  return error_;
}

FileResult JobLinesFile::Open() {
  // Made anew, as the status beside it: a link or second name that has the
  // name goes, and nothing is written through it.
  static_cast<void>(files_.DeleteFile(name_));
  file_ = files_.CreateNew(name_, error_);
  if (!file_) return Failed();
  return {};
}

FileResult JobLinesFile::Add(size_t job, std::u16string_view source, std::u16string_view target,
                             JobOutcome outcome, const std::error_code& error) {
  if (!file_) return error_;
  AppendJobLine(pending_, job, source, target, outcome, error);
  // One write for many lines: a line a write would cost a system call a job.
  if (pending_.size() >= size_t{32} * 1024) return Flush();
  return {};
}

FileResult JobLinesFile::Flush() {
  if (!file_) return error_;
  if (!pending_.empty() && !file_->Write(pending_)) return Failed();
  pending_.clear();
  return {};
}

FileResult JobLinesFile::Sync() {
  if (const FileResult flushed = Flush(); !flushed) return flushed;
  if (const FileResult synced = file_->Sync(); !synced) {
    error_ = synced.error();
    return Failed();
  }
  return {};
}

FileResult JobLinesFile::Close() {
  if (const FileResult flushed = Flush(); !flushed) return flushed;
  if (!file_->Close()) return Failed();
  file_.reset();
  return {};
}

// The job lines on a thread of their own.

namespace {

// Enough jobs a handover that the two threads meet a few dozen times in a
// list of ten thousand.
constexpr size_t kJobsAHandover = 256;
// What may wait for the thread: past this the caller waits for it, so a
// thread that falls behind (jobs that fail at once, a slow disk for the
// lines) holds the jobs back rather than let their names pile up.
constexpr size_t kMostJobsWaiting = 16 * kJobsAHandover;
constexpr size_t kMostNameUnitsWaiting = size_t{512} * 1024;

}  // namespace

BackgroundLines::BackgroundLines(JobLinesFile& file) : file_(file), thread_([this] { Work(); }) {}

BackgroundLines::~BackgroundLines() {
  // What was handed over is written; what was not (a run cut short by a
  // failure of its own) is left, as handing it over may fail too.
  Join();
}

void BackgroundLines::Join() {
  {
    const std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  handed_over_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundLines::Add(size_t job, std::u16string_view source, std::u16string_view target,
                          JobOutcome outcome, const std::error_code& error) {
  added_.jobs.push_back({job, source.size(), target.size(), outcome, error});
  added_.names.append(source).append(target);
  if (added_.jobs.size() >= kJobsAHandover) Hand();
}

void BackgroundLines::Hand() {
  if (added_.jobs.empty()) return;
  {
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [this] {
      return handed_.jobs.size() < kMostJobsWaiting && handed_.names.size() < kMostNameUnitsWaiting;
    });
    if (handed_.jobs.empty()) {
      // The thread took the last ones: their buffers come back for reuse.
      std::swap(handed_, added_);
    } else {
      handed_.jobs.insert(handed_.jobs.end(), added_.jobs.begin(), added_.jobs.end());
      handed_.names += added_.names;
    }
  }
  added_.jobs.clear();
  added_.names.clear();
  handed_over_.notify_one();
}

BackgroundLines::Written BackgroundLines::Progress() const {
  const std::lock_guard lock(mutex_);
  return written_;
}

BackgroundLines::Written BackgroundLines::Finish() {
  Hand();
  Join();
  return written_;
}

void BackgroundLines::Work() {
  Jobs work;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      handed_over_.wait(lock, [this] { return !handed_.jobs.empty() || finishing_; });
      if (handed_.jobs.empty()) return;
      std::swap(work, handed_);
    }
    taken_.notify_one();
    const std::u16string_view names(work.names);
    size_t at = 0;
    uint64_t failed = 0;
    for (const Job& job : work.jobs) {
      // A file that failed keeps its error and takes no more: the job is
      // given up, and the status still moves on. So does it when a line
      // cannot be built (no memory for it): nothing leaves the thread, and
      // it writes no more.
      if (!given_up_) {
        try {
          static_cast<void>(file_.Add(job.job, names.substr(at, job.source_size),
                                      names.substr(at + job.source_size, job.target_size),
                                      job.outcome, job.error));
        } catch (const std::exception&) {
          given_up_ = true;
        }
      }
      at += job.source_size + job.target_size;
      if (job.outcome == JobOutcome::kFailed) ++failed;
    }
    // What a status says is done is written, not only gathered.
    if (!given_up_) static_cast<void>(file_.Flush());
    {
      const std::lock_guard lock(mutex_);
      written_.jobs += work.jobs.size();
      written_.failed += failed;
    }
    work.jobs.clear();
    work.names.clear();
  }
}

// Counting.

namespace {

// Reads the jobs of a list after its first line, one call of job a job;
// false when job says stop. A last job of empty names is left out when
// skip_blank_end.
template <typename Job>
std::error_code ForEachJob(FileSystem& files, const std::u16string& list, bool skip_blank_end,
                           Job job) {
  try {
    TextReader reader(files, list);
    if (reader.Eof()) return {};
    reader.ReadLine();
    for (size_t index = 0; !reader.Eof(); ++index) {
      const std::u16string source = reader.ReadLine();
      const std::u16string target = reader.ReadLine();
      if (skip_blank_end && source.empty() && target.empty() && reader.Eof()) break;
      if (!job(index, source, target)) break;
    }
  } catch (const EInOutError& error) {
    return error.Reason() ? error.Reason() : std::make_error_code(std::errc::io_error);
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::io_error);
  }
  return {};
}

uint64_t SizeOrZero(FileSystem& files, const std::u16string& name) {
  uint64_t size = 0;
  if (!files.SizeOf(name, &size)) return 0;
  return size;
}

constexpr std::chrono::milliseconds kStatusEvery{1000};

}  // namespace

ListCount CountJobs(FileSystem& files, const std::u16string& list, bool all_or_nothing,
                    const std::stop_token& stop) {
  ListCount count;
  count.error = ForEachJob(files, list, all_or_nothing,
                           [&](size_t, const std::u16string& source, const std::u16string&) {
                             if (stop.stop_requested()) return false;
                             ++count.jobs;
                             count.total_bytes += SizeOrZero(files, source);
                             return true;
                           });
  return count;
}

BackgroundCount::BackgroundCount(FileSystem& files, std::u16string list, bool all_or_nothing)
    : thread_([this, &files, list = std::move(list), all_or_nothing](const std::stop_token& stop) {
        // CountJobs keeps every failure in its count; nothing leaves the
        // thread but the count.
        count_ = CountJobs(files, list, all_or_nothing, stop);
        ready_.store(true, std::memory_order_release);
      }) {}

const ListCount& BackgroundCount::Wait() {
  if (thread_.joinable()) thread_.join();
  return count_;
}

// The report.

RunReport::RunReport(FileSystem& files, Sleeper& sleeper, const ExitCodeTally& tally,
                     bool all_or_nothing, FileSystem* count_files, LinesOn lines_on)
    : files_(files),
      sleeper_(sleeper),
      tally_(tally),
      all_or_nothing_(all_or_nothing),
      count_files_(count_files),
      lines_on_(lines_on) {}

void RunReport::OnJobList(const std::u16string& list, bool exists) {
  list_ = list;
  status_file_ = std::make_unique<StatusFile>(files_, list + u".status");
  // Nothing of the last run under this name stays: until this run's count
  // is done (which may take a while, beside the first copies) a poller
  // must not read its "finished" for this run's, nor its failed jobs for
  // this run's, even when this run has no list to read.
  status_file_->Remove();
  lines_ = std::make_unique<JobLinesFile>(files_, list + u".jobs");
  if (lines_->Open() && lines_on_ == LinesOn::kOwnThread) {
    background_lines_ = std::make_unique<BackgroundLines>(*lines_);
  }
  if (!exists) {
    // Nothing to count or copy: the status says so at once.
    counted_ = true;
    status_.applied = RunStatus::Applied::kNone;
    WriteStatus(true);
    return;
  }
  if (count_files_) {
    count_ = std::make_unique<BackgroundCount>(*count_files_, list, all_or_nothing_);
    return;
  }
  const ListCount count = CountJobs(files_, list, all_or_nothing_);
  status_.jobs = count.jobs;
  status_.total_bytes = count.total_bytes;
  counted_ = true;
  WriteStatus(false);
}

bool RunReport::Counted(CountWait wait) {
  if (counted_) return true;
  if (!count_ || (wait == CountWait::kNo && !count_->Ready())) return false;
  const ListCount& count = count_->Wait();
  status_.jobs = count.jobs;
  status_.total_bytes = count.total_bytes;
  counted_ = true;
  count_.reset();
  return true;
}

void RunReport::StatusDue() {
  if (!status_file_) return;
  if (!counted_) {
    if (Counted(CountWait::kNo)) WriteStatus(false);
    return;
  }
  if (sleeper_.SteadyNow() - last_write_ >= kStatusEvery) WriteStatus(false);
}

void RunReport::Settle(size_t job, const std::u16string& source, const std::u16string& target,
                       JobOutcome outcome, const std::error_code& error, uint64_t bytes,
                       uint64_t told) {
  if (background_lines_) {
    background_lines_->Add(job, source, target, outcome, error);
  } else if (lines_) {
    lines_->Add(job, source, target, outcome, error);
  }
  ++status_.done;
  if (outcome == JobOutcome::kFailed) ++status_.failed;
  settled_bytes_ += bytes;
  // What was written of the job, all of it or part, is settled now.
  in_flight_bytes_ -= std::min(in_flight_bytes_, told);
}

void RunReport::OnCopied(uint64_t bytes) {
  in_flight_bytes_ += bytes;
  if (!told_.empty()) told_.back() += bytes;
  StatusDue();
}

void RunReport::OnJobBegun(size_t /*job*/) { told_.push_back(0); }

void RunReport::OnJob(const JobReport& job) {
  const JobOutcome outcome = OutcomeOf(job.report);
  uint64_t told = 0;
  if (!told_.empty()) {
    told = told_.front();
    told_.pop_front();
  }
  // A copy told all it wrote; a job that copied nothing (unchanged) or did
  // not finish counts its file's size, which costs a look only for those.
  uint64_t bytes = told;
  if (outcome == JobOutcome::kFailed) bytes = SizeOrZero(files_, job.source);
  if (outcome == JobOutcome::kUnchanged) bytes = SizeOrZero(files_, job.target);
  Settle(job.job, job.source, job.target, outcome, job.report.error, bytes, told);
  StatusDue();
}

void RunReport::OnStaged(const JobReport& job) {
  if (staged_.size() <= job.job) staged_.resize(job.job + 1);
  staged_[job.job] = static_cast<uint8_t>(job.report.outcome);
  if (job.report.outcome != CopyOutcome::kPending && job.report.outcome != CopyOutcome::kSameFile) {
    errors_[job.job] = job.report.error;
  }
}

void RunReport::OnUnstaged(const JobReport& job) { OnStaged(job); }

void RunReport::OnListEnd(const ListFinish& finish, size_t /*jobs*/, bool staged_all) {
  const bool applied = finish.end == ListEnd::kForward;
  // A step of the apply that failed sinks the list: its job is the failed
  // one.
  if (!applied && staged_all && finish.error && finish.job < staged_.size()) {
    errors_[finish.job] = finish.error;
  }
  SettleAllOrNothing(applied);
}

void RunReport::SettleAllOrNothing(bool applied) {
  // Every job is final now, as many as were counted.
  Counted(CountWait::kYes);
  ended_ = true;
  status_.done = status_.failed = 0;
  settled_bytes_ = 0;
  // The names come from a second reading of the list: kept in memory they
  // would cost as much as the list.
  ForEachJob(files_, list_, true,
             [&](size_t job, const std::u16string& source, const std::u16string& target) {
               JobOutcome outcome = JobOutcome::kNotApplied;
               std::error_code error;
               if (const auto failed = errors_.find(job); failed != errors_.end()) {
                 outcome = JobOutcome::kFailed;
                 error = failed->second;
               } else if (applied && job < staged_.size()) {
                 outcome = OutcomeOf({static_cast<CopyOutcome>(staged_[job]), {}});
               }
               const uint64_t bytes = SizeOrZero(files_, source);
               Settle(job, source, target, outcome, error, bytes, bytes);
               return true;
             });
  // Every job's outcome is final, whether the second reading found them all
  // or not, and nothing is in flight.
  status_.done = std::max<uint64_t>(status_.done, status_.jobs);
  in_flight_bytes_ = 0;
}

void RunReport::OnListDone() {
  if (all_or_nothing_ && !ended_) SettleAllOrNothing(false);
  Counted(CountWait::kYes);
  WriteStatus(true);
}

// With the count on a second thread no status is written until it is
// done: the first status a poller can read holds the full Jobs and
// TotalBytes, which never change after, so Bytes (clamped to TotalBytes)
// never passes it and a bar never jumps back. The copies meanwhile only
// look at whether it is done (StatusDue); only the last status waits for
// it, which it needs: Jobs and TotalBytes are part of its promise. Done
// and Bytes come from the jobs settled so far, in job order, whenever the
// first status comes.
void RunReport::WriteStatus(bool finished) {
  if (!status_file_ || !counted_) return;
  // The last status and the job lines reach the disk before "OK" in one of
  // two ways. Where a sync of their folder's file system covers what was
  // written into its files (POSIX syncfs), the lines are written, the
  // status written and renamed over the last, and then that one sync puts
  // the lines, the status and its name on disk at once: one sync instead
  // of the lines', the status's and its folder's. A power loss before it
  // may leave the status's new name with its text not yet on disk, as
  // every status written while the run works may (they are never synced),
  // and with no "OK" yet, so nothing that says the run finished is lost
  // or false. (The lines and the status are both beside the list, so on
  // its file system, and an error the sync meets is reported as fsync's
  // would be, since syncfs reports writeback errors.) Elsewhere (Windows)
  // each file is flushed by itself, the text before its name.
  const bool one_sync = finished && files_.SyncNamesCoversWrites();
  // Done never runs ahead of the job lines written (and, at the end, on
  // disk). Lines built on their own thread are all written once it has
  // finished; while the run works, the status says the jobs whose lines
  // that thread has written so far, which may be fewer than are settled.
  uint64_t done = status_.done;
  uint64_t failed = status_.failed;
  if (background_lines_) {
    if (finished) {
      background_lines_->Finish();
      background_lines_.reset();
    } else {
      background_lines_->Hand();
      const BackgroundLines::Written written = background_lines_->Progress();
      done = written.jobs;
      failed = written.failed;
    }
  }
  if (lines_) {
    if (finished) {
      if (!one_sync) lines_->Sync();
      lines_->Close();
    } else if (!background_lines_) {
      lines_->Flush();
    }
  }
  status_.finished = finished;
  status_.restart = tally_.Restart();
  status_.exit_code = tally_.Code();
  const uint64_t ok = done - failed;
  if (all_or_nothing_) {
    status_.applied = ended_ && tally_.Code() != ExitCode::kNotApplied &&
                              tally_.Code() != ExitCode::kListUnreadable
                          ? RunStatus::Applied::kAll
                          : RunStatus::Applied::kNone;
    if (status_.jobs == 0 && tally_.Code() == ExitCode::kDone) {
      status_.applied = RunStatus::Applied::kAll;
    }
  } else if (ok == status_.jobs && failed == 0 && tally_.Code() != ExitCode::kListUnreadable) {
    status_.applied = RunStatus::Applied::kAll;
  } else {
    status_.applied = ok == 0 ? RunStatus::Applied::kNone : RunStatus::Applied::kSome;
  }
  // Once finished every job is settled: what is still in flight was told
  // twice (a job tried once more) or belongs to a job cut short.
  const uint64_t copied = finished ? settled_bytes_ : settled_bytes_ + in_flight_bytes_;
  status_.bytes = std::max(status_.bytes, std::min(copied, status_.total_bytes));
  RunStatus shown = status_;
  shown.done = done;
  shown.failed = failed;
  if (one_sync) {
    status_file_->Write(shown, StatusWrite::kReplace);
    files_.SyncNames(list_ + u".status");
  } else {
    status_file_->Write(shown, finished ? StatusWrite::kOnDisk : StatusWrite::kReplace);
  }
  last_write_ = sleeper_.SteadyNow();
}

// The fan-out.

void ObserverFanOut::OnReplace(const std::u16string& source, const std::u16string& target) {
  for (CopyObserver* o : observers_) o->OnReplace(source, target);
}
void ObserverFanOut::OnReplaceStep(ReplaceStep step, const std::u16string& from,
                                   const std::u16string& to, const CopyReport& report) {
  for (CopyObserver* o : observers_) o->OnReplaceStep(step, from, to, report);
}
void ObserverFanOut::OnJobList(const std::u16string& list, bool exists) {
  for (CopyObserver* o : observers_) o->OnJobList(list, exists);
}
void ObserverFanOut::OnJobBegun(size_t job) {
  for (CopyObserver* o : observers_) o->OnJobBegun(job);
}
void ObserverFanOut::OnJob(const JobReport& job) {
  for (CopyObserver* o : observers_) o->OnJob(job);
}
void ObserverFanOut::OnListUnreadable(const std::error_code& error) {
  for (CopyObserver* o : observers_) o->OnListUnreadable(error);
}
void ObserverFanOut::OnListDone() {
  for (CopyObserver* o : observers_) o->OnListDone();
}
void ObserverFanOut::OnResult(ResultPlace place, const std::u16string& name,
                              const std::error_code& error) {
  for (CopyObserver* o : observers_) o->OnResult(place, name, error);
}
void ObserverFanOut::OnRunLock(const std::u16string& lock, const std::error_code& error) {
  for (CopyObserver* o : observers_) o->OnRunLock(lock, error);
}
void ObserverFanOut::OnRecovery(const std::u16string& journal, const ListFinish& finish) {
  for (CopyObserver* o : observers_) o->OnRecovery(journal, finish);
}
void ObserverFanOut::OnStaged(const JobReport& job) {
  for (CopyObserver* o : observers_) o->OnStaged(job);
}
void ObserverFanOut::OnUnstaged(const JobReport& job) {
  for (CopyObserver* o : observers_) o->OnUnstaged(job);
}
void ObserverFanOut::OnBlankJobIgnored(size_t job) {
  for (CopyObserver* o : observers_) o->OnBlankJobIgnored(job);
}
void ObserverFanOut::OnListRefused(ListRefusal why, const std::error_code& error) {
  for (CopyObserver* o : observers_) o->OnListRefused(why, error);
}
void ObserverFanOut::OnListEnd(const ListFinish& finish, size_t jobs, bool staged_all) {
  for (CopyObserver* o : observers_) o->OnListEnd(finish, jobs, staged_all);
}
void ObserverFanOut::OnWaited(const std::u16string& target, std::chrono::milliseconds waited,
                              const std::error_code& reason, bool released) {
  for (InUseListener* l : listeners_) l->OnWaited(target, waited, reason, released);
}
void ObserverFanOut::OnBudgetSpent(std::chrono::milliseconds budget) {
  for (InUseListener* l : listeners_) l->OnBudgetSpent(budget);
}
void ObserverFanOut::OnHolders(const std::u16string& target,
                               const std::vector<std::u16string>& programs) {
  for (InUseListener* l : listeners_) l->OnHolders(target, programs);
}
void ObserverFanOut::OnMovedAside(const std::u16string& target, const std::u16string& aside,
                                  AsideFate fate, const std::error_code& error) {
  for (InUseListener* l : listeners_) l->OnMovedAside(target, aside, fate, error);
}

}  // namespace fp
