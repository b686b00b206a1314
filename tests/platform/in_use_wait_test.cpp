// Tests of the run's budget for waiting on targets in use.

// The run's budget for waiting on targets in use, driven by a fake sleeper:
// how the pauses grow, that the budget bounds the whole run, and what the
// listener hears.
#include "platform/in_use_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace fp {
namespace {

using std::chrono::milliseconds;

const std::error_code kBusy = std::make_error_code(std::errc::text_file_busy);

struct Heard : InUseListener {
  struct Wait {
    std::u16string target;
    milliseconds waited;
    bool released;
  };
  std::vector<Wait> waits;
  std::vector<milliseconds> spent;
  void OnWaited(const std::u16string& target, milliseconds waited, const std::error_code& reason,
                bool released) override {
    EXPECT_EQ(reason, kBusy);
    waits.push_back({target, waited, released});
  }
  void OnBudgetSpent(milliseconds budget) override { spent.push_back(budget); }
};

// Tries at target until a try is allowed no more, or tries_refused tries
// have been refused; returns how many tries were made.
int TryUntilGivenUp(InUseWait* wait, const std::u16string& target, int tries_refused) {
  TargetWait waiting(wait, target);
  int tries = 1;
  for (int refused = 0; refused < tries_refused; ++refused, ++tries) {
    if (!waiting.PauseAfter(kBusy)) return tries;
  }
  waiting.Succeeded();
  return tries;
}

TEST(InUseWait, PausesGrowFromAFewMillisecondsToAQuarterSecond) {
  test::FakeSleeper sleeper;
  InUseWait wait(sleeper, milliseconds(10'000), RunningTargets::kWaitFor);
  EXPECT_EQ(TryUntilGivenUp(&wait, u"t", 9), 10);
  const std::vector<milliseconds> expected = {
      milliseconds(5),   milliseconds(10),  milliseconds(20),  milliseconds(40), milliseconds(80),
      milliseconds(160), milliseconds(250), milliseconds(250), milliseconds(250)};
  EXPECT_EQ(sleeper.pauses, expected);
  EXPECT_EQ(wait.Left(), milliseconds(10'000) - sleeper.Paused());
}

TEST(InUseWait, TheBudgetBoundsTheWholeRunAndLaterTargetsGetOneTry) {
  test::FakeSleeper sleeper;
  Heard heard;
  InUseWait wait(sleeper, milliseconds(1000), RunningTargets::kWaitFor, &heard);
  TryUntilGivenUp(&wait, u"first", 1'000'000);
  // The last pause is cut to what was left: never more than the budget.
  EXPECT_EQ(sleeper.Paused(), milliseconds(1000));
  EXPECT_EQ(wait.Left(), milliseconds(0));
  const size_t pauses = sleeper.pauses.size();
  EXPECT_EQ(TryUntilGivenUp(&wait, u"second", 1'000'000), 1);
  EXPECT_EQ(sleeper.pauses.size(), pauses);
  ASSERT_EQ(heard.spent.size(), 1u);  // said once, when it ran out
  EXPECT_EQ(heard.spent[0], milliseconds(1000));
  ASSERT_EQ(heard.waits.size(), 1u);  // the second target was not waited for
  EXPECT_EQ(heard.waits[0].target, u"first");
  EXPECT_EQ(heard.waits[0].waited, milliseconds(1000));
  EXPECT_FALSE(heard.waits[0].released);
}

TEST(InUseWait, TheTriesThemselvesCountAgainstTheBudget) {
  test::FakeSleeper sleeper;
  sleeper.tick = milliseconds(100);  // each reading of the clock: a slow try
  InUseWait wait(sleeper, milliseconds(1000), RunningTargets::kWaitFor);
  TryUntilGivenUp(&wait, u"t", 1'000'000);
  EXPECT_LT(sleeper.Paused(), milliseconds(1000));
  EXPECT_EQ(wait.Left(), milliseconds(0));
}

TEST(InUseWait, ATargetLetGoIsReportedReleasedAndTheRestOfTheBudgetStays) {
  test::FakeSleeper sleeper;
  Heard heard;
  InUseWait wait(sleeper, milliseconds(10'000), RunningTargets::kWaitFor, &heard);
  EXPECT_EQ(TryUntilGivenUp(&wait, u"t", 3), 4);
  ASSERT_EQ(heard.waits.size(), 1u);
  EXPECT_TRUE(heard.waits[0].released);
  EXPECT_EQ(heard.waits[0].waited, milliseconds(35));
  EXPECT_EQ(wait.Left(), milliseconds(10'000 - 35));
  EXPECT_TRUE(heard.spent.empty());
  // A target taken at the first try is no wait and is not reported.
  EXPECT_EQ(TryUntilGivenUp(&wait, u"free", 0), 1);
  EXPECT_EQ(heard.waits.size(), 1u);
}

TEST(InUseWait, NoBudgetOrNoWaitMeansOneTryAndNothingToReport) {
  test::FakeSleeper sleeper;
  Heard heard;
  InUseWait none(sleeper, milliseconds(0), RunningTargets::kWaitFor, &heard);
  EXPECT_EQ(TryUntilGivenUp(&none, u"t", 5), 1);
  EXPECT_EQ(TryUntilGivenUp(nullptr, u"t", 5), 1);
  InUseWait negative(sleeper, milliseconds(-5), RunningTargets::kWaitFor, &heard);
  EXPECT_EQ(TryUntilGivenUp(&negative, u"t", 5), 1);
  EXPECT_TRUE(sleeper.pauses.empty());
  EXPECT_TRUE(heard.waits.empty());
  EXPECT_TRUE(heard.spent.empty());  // nothing was there to be spent
}

TEST(InUseWait, AClockThatStandsStillCannotMakeTheWaitEndless) {
  struct StillSleeper : Sleeper {
    milliseconds SteadyNow() override { return milliseconds(0); }
    void Sleep(milliseconds) override { ++pauses; }
    int pauses = 0;
  } sleeper;
  InUseWait wait(sleeper, milliseconds(1000), RunningTargets::kWaitFor);
  TryUntilGivenUp(&wait, u"t", 1'000'000);
  EXPECT_LE(sleeper.pauses, 1000 / 5);
  EXPECT_EQ(wait.Left(), milliseconds(0));
}

}  // namespace
}  // namespace fp
