#pragma once

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"

namespace fp {

// What became of a running program's old file once it was renamed aside and
// the new copy took its name.
enum class AsideFate {
  kRemoved,           // deleted at once
  kRemovedAtRestart,  // marked for deletion when the system restarts
  kLeft,              // still in use and not markable: a later run removes it
  kKept,              // neither the new copy nor the old file could take the target's
                      // name: the old file is kept under a name no run removes
  // Held open by another program so that it may lose no name (Windows:
  // without delete sharing), neither by a delete nor by a rename: a file
  // no longer needed stays under the name it had, which is then marked for
  // deletion at restart (kHeldUntilRestart) or left for a person (kHeld).
  kHeldUntilRestart,
  kHeld,
};

// Hears what the waits for targets in use came to, for the run's record.
// Every method has an empty default.
class InUseListener {
 public:
  virtual ~InUseListener() = default;

  // The tries at target were paused for waited in all, because the system
  // refused it for reason; released says whether a try after that worked.
  virtual void OnWaited(const std::u16string& /*target*/, std::chrono::milliseconds /*waited*/,
                        const std::error_code& /*reason*/, bool /*released*/) {}
  // The run's budget is spent: from now on every target gets one try.
  virtual void OnBudgetSpent(std::chrono::milliseconds /*budget*/) {}
  // The programs that still hold target when it is given up, as the system
  // names them; only called when it could name any.
  virtual void OnHolders(const std::u16string& /*target*/,
                         const std::vector<std::u16string>& /*programs*/) {}
  // target, a running program's file, was renamed to aside and the new copy
  // took its name; fate says what became of the old file (error: why it
  // could not be removed at once). For kHeld and kHeldUntilRestart, aside
  // is the name the old file kept. For kKept the new copy could not take
  // the name (error: why) and the old file could not get it back: aside is
  // where the old file is kept.
  virtual void OnMovedAside(const std::u16string& /*target*/, const std::u16string& /*aside*/,
                            AsideFate /*fate*/, const std::error_code& /*error*/) {}
};

// The run's allowance of time to wait for targets that other programs hold
// only for a moment (a program closing its files, a virus scanner reading a
// new file). One object serves the whole run, so a list of many locked
// targets still ends in time: once the budget is spent, every later target
// gets a single try. Whether a running program's file may be moved aside
// (Windows) is decided here too, as part of the same policy.
class InUseWait {
 public:
  // budget 0 means no waiting at all. sleeper and listener (which may be
  // null) must outlive the object.
  InUseWait(Sleeper& sleeper, std::chrono::milliseconds budget, bool replace_running,
            InUseListener* listener = nullptr);
  InUseWait(const InUseWait&) = delete;
  InUseWait& operator=(const InUseWait&) = delete;

  // Whether a running program's file may be renamed aside to replace it.
  bool ReplaceRunning() const { return replace_running_; }
  std::chrono::milliseconds Left() const { return left_; }
  InUseListener* Listener() const { return listener_; }
  void SetListener(InUseListener* listener) { listener_ = listener; }

 private:
  friend class TargetWait;

  // Takes spent off the budget; reports the moment it runs out.
  void Charge(std::chrono::milliseconds spent);

  Sleeper& sleeper_;
  std::chrono::milliseconds budget_;
  std::chrono::milliseconds left_;
  bool replace_running_;
  InUseListener* listener_;
  bool spent_reported_ = false;
};

// The tries at one target. After each failed try for a reason that goes
// away by itself, PauseAfter pauses (a few milliseconds at first, growing to
// a quarter of a second) and says whether another try is due; the pauses,
// and the tries between them, are taken off the run's budget. When it goes,
// the wait is reported, if there was any.
class TargetWait {
 public:
  // wait may be null: then nothing is ever waited for.
  TargetWait(InUseWait* wait, std::u16string target);
  ~TargetWait();
  TargetWait(const TargetWait&) = delete;
  TargetWait& operator=(const TargetWait&) = delete;

  // After a try refused for reason: pauses and returns true when the budget
  // allows another try; false (without pausing) once it is spent.
  bool PauseAfter(const std::error_code& reason);

  // The last try worked.
  void Succeeded() { released_ = true; }

  // Reports the wait now, if there was any, rather than when this goes, so
  // what follows it is recorded after it. Reports once.
  void Finish();

  // Whether any pause was made.
  bool Waited() const { return pauses_ > 0; }

 private:
  InUseWait* wait_;
  std::u16string target_;
  std::error_code reason_;
  std::chrono::milliseconds step_;
  std::chrono::milliseconds mark_{0};
  std::chrono::milliseconds waited_{0};
  int pauses_ = 0;
  bool released_ = false;
  bool finished_ = false;
};

// Whether error, met while replacing or writing target, is one that goes
// away by itself, so a later try may work: on Windows a sharing or lock
// violation, a file mapped by a running program, and "access denied" for
// an existing target that is neither read-only nor hidden (how virus
// scanners and files pending deletion answer); on Linux a running
// program's file that cannot be opened for writing (ETXTBSY). A missing
// folder, no right to write or a full disk never go away by themselves.
bool GoesAwayByItself(const std::error_code& error, const std::u16string& target);

}  // namespace fp
