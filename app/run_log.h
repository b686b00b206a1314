#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "app/copy_driver.h"

namespace fp {

// Turns what the copy driver did into debug-log lines: one line a step of
// the single-file replace, one line a job of a job list with its outcome and
// the system's reason, where "OK" went, and a closing line with the counts
// and the run's duration. The lines are in the log's own language, like its
// start line. Built only while the log is on, so a run without a log pays
// nothing for it.
class RunLog final : public CopyObserver {
 public:
  using LineWriter = std::function<void(const std::u16string& line)>;

  explicit RunLog(LineWriter write);
  // Writes the closing line when any work was seen.
  ~RunLog() override;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  void OnReplace(const std::u16string& source, const std::u16string& target) override;
  void OnReplaceStep(ReplaceStep step, const std::u16string& from, const std::u16string& to,
                     const CopyReport& report) override;
  void OnJobList(const std::u16string& list, bool exists) override;
  void OnJob(const JobReport& job) override;
  void OnResult(ResultPlace place, const std::u16string& name,
                const std::error_code& error) override;

 private:
  void Count(const CopyReport& report);

  LineWriter write_;
  std::chrono::steady_clock::time_point start_;
  bool worked_ = false;
  size_t done_ = 0;
  size_t failed_ = 0;
};

// The log's words for the system's reason: its text and its number.
std::u16string ReasonText(const std::error_code& error);

}  // namespace fp
