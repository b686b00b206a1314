#pragma once

#include <deque>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace fp {

// What became of one copy job, for a record of the run.
struct JobReport {
  size_t job = 0;  // counted from 0 in list order; the single replace is job 0
  std::u16string source;
  std::u16string target;
  CopyReport report;
};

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
  // One job of the list is settled (in job order).
  virtual void OnJob(const JobReport& /*job*/) {}
  // "OK" was written to place (name is the result file's), or not, and why.
  virtual void OnResult(ResultPlace /*place*/, const std::u16string& /*name*/,
                        const std::error_code& /*error*/) {}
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
  explicit CopyDriver(FileSystem& files, CopyObserver* observer = nullptr)
      : files_(files), observer_(observer) {}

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
  void Settled(size_t job, const CopyReport& report);

  FileSystem& files_;
  CopyObserver* observer_;
  // The current job's names: what the run is working on, kept until the
  // shutdown clears them. The steps take the names they need as arguments.
  std::u16string SourceName;
  std::u16string TargetName;
  std::u16string TempName;
  std::u16string ListFileName;
  std::u16string ResultFileName;
  // The names of the jobs whose reports are still to come, oldest first.
  std::deque<std::pair<std::u16string, std::u16string>> unsettled_;
};

}  // namespace fp
