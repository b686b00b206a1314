// The run's wait for targets other programs hold for a moment.

#include "platform/in_use_wait.h"

#include <algorithm>
#include <utility>

namespace fp {
namespace {

// Short enough that a file let go is taken almost at once, growing so a
// long wait costs few tries.
constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{250};

}  // namespace

InUseWait::InUseWait(Sleeper& sleeper, std::chrono::milliseconds budget, RunningTargets running,
                     InUseListener* listener)
    : sleeper_(sleeper),
      budget_(std::max(budget, std::chrono::milliseconds{0})),
      left_(budget_),
      replace_running_(running == RunningTargets::kMoveAside),
      listener_(listener) {}

void InUseWait::Charge(std::chrono::milliseconds spent) {
  left_ = std::max(left_ - spent, std::chrono::milliseconds{0});
  if (left_.count() == 0 && budget_.count() > 0 && !spent_reported_) {
    spent_reported_ = true;
    if (listener_) listener_->OnBudgetSpent(budget_);
  }
}

TargetWait::TargetWait(InUseWait* wait, std::u16string target)
    : wait_(wait), target_(std::move(target)), step_(kFirstPause) {}

TargetWait::~TargetWait() { Finish(); }

void TargetWait::Finish() {
  if (finished_ || pauses_ == 0 || !wait_ || !wait_->listener_) return;
  finished_ = true;
  try {
    wait_->listener_->OnWaited(target_, waited_, reason_, released_);
  } catch (...) {
    // A lost record of the wait is not worth ending the program over.
  }
}

bool TargetWait::PauseAfter(const std::error_code& reason) {
  if (!wait_) return false;
  reason_ = reason;
  Sleeper& sleeper = wait_->sleeper_;
  if (pauses_ > 0) {
    // The try since the last pause counts too: the budget bounds the run.
    const auto now = sleeper.SteadyNow();
    const auto spent = std::max(now - mark_, std::chrono::milliseconds{0});
    waited_ += spent;
    wait_->Charge(spent);
  }
  if (wait_->left_.count() == 0) return false;
  const auto pause = std::min(step_, wait_->left_);
  const auto before = sleeper.SteadyNow();
  sleeper.Sleep(pause);
  mark_ = sleeper.SteadyNow();
  // At least the pause asked for, so a clock that stands still cannot make
  // the wait endless.
  const auto spent = std::max(mark_ - before, pause);
  waited_ += spent;
  ++pauses_;
  step_ = std::min(step_ * 2, kLongestPause);
  wait_->Charge(spent);
  return true;
}

}  // namespace fp
