#pragma once

#include <deque>
#include <functional>
#include <string>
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

// The program's one job: put files in place as the command line says.
// - Two names: replace the second file with a copy of the first, through
//   "<target>.tmp".
// - One name: work through the job list in that file (result-file name,
//   then source/target line pairs) as one batch of crash-safe copies, make
//   them durable, and write "OK" into the result file.
// - Any other count: nothing.
// Nothing is reported to the caller: every failure is absorbed where it
// happens, and the result file says only that the list was worked through.
// An observer may watch each job's report, in job order.
class CopyDriver {
 public:
  using JobObserver = std::function<void(const JobReport&)>;

  explicit CopyDriver(FileSystem& files, JobObserver observer = nullptr)
      : files_(files), observer_(std::move(observer)) {}

  void Run(const std::vector<std::u16string>& args);

  // Empties the five names; part of the program's shutdown.
  void Clear();

  std::u16string SourceName;
  std::u16string TargetName;
  std::u16string TempName;
  std::u16string ListFileName;
  std::u16string ResultFileName;

 private:
  void ReplaceSingleFile(const std::u16string& source, const std::u16string& target);
  CopyReport PlaceSingleFile();
  void CopyJobList(const std::u16string& list);
  void ReadJobList();
  void WriteResult();
  void Settled(size_t job, const CopyReport& report);

  FileSystem& files_;
  JobObserver observer_;
  // The names of the jobs whose reports are still to come, oldest first.
  std::deque<std::pair<std::u16string, std::u16string>> unsettled_;
};

}  // namespace fp
