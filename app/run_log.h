#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "app/copy_driver.h"
#include "platform/in_use_wait.h"

namespace fp {

// Turns what the copy driver did into debug-log lines: one line a step of
// the single-file replace, one line a job of a job list with its outcome and
// the system's reason, where "OK" went, each wait for a target in use, a
// running program's file moved aside, the wait budget running out, and a
// closing line with the counts and the run's duration. The programs that
// hold a target, where the system names them, go into that job's line. The lines are in the log's
// own language, like its start line. Built only while the log is on, so a run without a log pays
// nothing for it.
class RunLog final : public CopyObserver, public InUseListener {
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
  void Count(const CopyReport& report);
  // The outcome's words, with the holders named since the last line when
  // it failed.
  std::u16string Outcome(const CopyReport& report);

  LineWriter write_;
  std::chrono::steady_clock::time_point start_;
  bool worked_ = false;
  size_t done_ = 0;
  size_t failed_ = 0;
  // ", używany przez: ..." for the next failing line; empty when none.
  std::u16string holders_;
};

// The log's words for the system's reason: its text and its number.
std::u16string ReasonText(const std::error_code& error);

}  // namespace fp
