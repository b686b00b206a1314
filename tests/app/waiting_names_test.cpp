// Tests of the queue of the names of jobs waiting for their reports.

#include "app/waiting_names.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <utility>

namespace fp {
namespace {

// Jobs come and go as a batch's do: many added, then a run of them settled,
// so the buffer moves its names several times. Every name, empty and long
// ones too, comes out whole and in order.
TEST(WaitingNamesTest, GivesBackEveryJobsNamesInOrderWhileTheBufferMoves) {
  WaitingNames names;
  std::deque<std::pair<std::u16string, std::u16string>> expected;
  std::mt19937 random(7);
  size_t job = 0;
  const auto check_front = [&] {
    ASSERT_FALSE(names.Empty());
    EXPECT_EQ(names.FrontSource(), expected.front().first);
    EXPECT_EQ(names.FrontTarget(), expected.front().second);
  };
  for (int round = 0; round < 40; ++round) {
    const size_t add = random() % 3000;
    for (size_t i = 0; i < add; ++i, ++job) {
      // Lengths from 0 to 400, a name's units telling its job apart.
      std::u16string source(random() % 400, static_cast<char16_t>(u'a' + job % 26));
      std::u16string target(job % 7 == 0 ? 0 : random() % 400, static_cast<char16_t>(0x17c));
      names.Push(source, target);
      expected.emplace_back(std::move(source), std::move(target));
    }
    for (size_t take = random() % 3000; take > 0 && !expected.empty(); --take) {
      check_front();
      names.Pop();
      expected.pop_front();
    }
    ASSERT_EQ(names.Size(), expected.size());
  }
  while (!expected.empty()) {
    check_front();
    names.Pop();
    expected.pop_front();
  }
  EXPECT_TRUE(names.Empty());
  // Usable again once empty.
  names.Push(u"s", u"t");
  EXPECT_EQ(names.FrontSource(), u"s");
  EXPECT_EQ(names.FrontTarget(), u"t");
}

}  // namespace
}  // namespace fp
