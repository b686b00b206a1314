// The debug-log lines of targets in use: the holders go into the failing
// line and no other, and a target moved aside says what became of its old
// file.
#include "app/run_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fp {
namespace {

class RunLogInUse : public ::testing::Test {
 protected:
  std::vector<std::u16string> lines;
  RunLog log{[this](const std::u16string& line) { lines.push_back(line); }};
};

const std::error_code kBusy(32, std::system_category());

TEST_F(RunLogInUse, TheHoldersAreNamedInTheFailingLineOnly) {
  log.OnJobList(u"list", true);
  log.OnHolders(u"a", {u"Editor", u"Scanner"});
  log.OnJob({0, u"s", u"a", {CopyOutcome::kFailed, kBusy}});
  log.OnJob({1, u"s", u"b", {CopyOutcome::kFailed, kBusy}});
  log.OnHolders(u"c", {u"Editor"});
  log.OnJob({2, u"s", u"c", {CopyOutcome::kCopied, {}}});  // let go after all
  log.OnJob({3, u"s", u"d", {CopyOutcome::kFailed, kBusy}});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[1].ends_with(u"(kod 32), używany przez: Editor, Scanner")) << lines[1].size();
  EXPECT_TRUE(lines[2].ends_with(u"(kod 32)"));
  EXPECT_EQ(lines[3], u"Zadanie 3: \"s\" -> \"c\": skopiowano");
  EXPECT_TRUE(lines[4].ends_with(u"(kod 32)"));
}

TEST_F(RunLogInUse, TheReplaceStepNamesTheHoldersToo) {
  log.OnReplace(u"s", u"t");
  log.OnHolders(u"t", {u"Editor"});
  log.OnReplaceStep(CopyObserver::ReplaceStep::kReplace, u"t.tmp", u"t",
                    {CopyOutcome::kFailed, kBusy});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with(u"Zastąpienie \"t\" plikiem \"t.tmp\": błąd: "));
  EXPECT_TRUE(lines[1].ends_with(u"(kod 32), używany przez: Editor"));
}

TEST_F(RunLogInUse, AMoveAsideSaysWhatBecameOfTheOldFile) {
  const std::error_code denied(5, std::system_category());
  const std::u16string start =
      u"Przeniesienie używanego pliku \"t\" do \"~fp0.old\": nowa kopia "
      u"na jego miejscu, stary plik: ";
  log.OnMovedAside(u"t", u"~fp0.old", AsideFate::kRemoved, {});
  log.OnMovedAside(u"t", u"~fp0.old", AsideFate::kRemovedAtRestart, denied);
  log.OnMovedAside(u"t", u"~fp0.old", AsideFate::kLeft, denied);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], start + u"usunięto");
  EXPECT_TRUE(lines[1].starts_with(start + u"zostanie usunięty przy ponownym uruchomieniu "
                                           u"systemu (nie można usunąć od razu: "));
  EXPECT_TRUE(lines[2].starts_with(start + u"pozostawiono, usunie go następne uruchomienie"));
  EXPECT_TRUE(lines[2].ends_with(u"(kod 5))"));
}

TEST_F(RunLogInUse, AWaitSaysHowLongWhetherItWasLetGoAndWhy) {
  log.OnWaited(u"t", std::chrono::milliseconds(1234), kBusy, true);
  log.OnWaited(u"t", std::chrono::milliseconds(10000), kBusy, false);
  log.OnBudgetSpent(std::chrono::milliseconds(10000));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(u"Oczekiwanie na \"t\": 1234 ms, cel zwolniony: "));
  EXPECT_TRUE(lines[1].starts_with(u"Oczekiwanie na \"t\": 10000 ms, cel nadal zajęty: "));
  EXPECT_TRUE(lines[1].ends_with(u"(kod 32)"));
  EXPECT_EQ(lines[2],
            u"Limit oczekiwania na zajęte pliki (10000 ms) wyczerpany: dalsze pliki bez czekania");
}

}  // namespace
}  // namespace fp
