// Tests of the debug-log lines the copy driver's events become.

// The debug-log lines of targets in use: the holders go into the failing
// line and no other, and a target moved aside says what became of its old
// file.
#include "app/run_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fp {
namespace {

// Feeds copy events straight into a RunLog and checks the Polish text it hands to its callback,
// with no real copying and no log file. The fixture ties the log to a vector, so a test raises
// events in a chosen order and then reads the lines by index. Order matters because the log
// carries state from one event to the next: names given to OnHolders wait for the result that
// follows. Where a line holds a system error, the checks match the text around its message, since
// that wording comes from the platform.
class RunLogInUse : public ::testing::Test {
 protected:
  // Declared before the log, whose callback appends to it: members are destroyed in reverse order,
  // so the vector outlives the log.
  std::vector<std::u16string> lines;
  RunLog log{[this](const std::u16string& line) { lines.push_back(line); }};
};

// The number shows up in the lines as "(kod 32)", which stays the same on every system while the
// message before it may differ.
const std::error_code kBusy(32, std::system_category());

TEST_F(RunLogInUse, TheHoldersAreNamedInTheFailingLineOnly) {
  log.OnJobList(u"list", /*exists=*/true);
  log.OnHolders(u"a", {u"Editor", u"Scanner"});
  // Job indexes count from 0 and the log counts from 1, so index 0 is written as "Zadanie 1" and
  // index 2 below as "Zadanie 3".
  log.OnJob({0, u"s", u"a", {CopyOutcome::kFailed, kBusy}});
  log.OnJob({1, u"s", u"b", {CopyOutcome::kFailed, kBusy}});
  log.OnHolders(u"c", {u"Editor"});
  log.OnJob({2, u"s", u"c", {CopyOutcome::kCopied, {}}});  // let go after all
  log.OnJob({3, u"s", u"d", {CopyOutcome::kFailed, kBusy}});
  // One line for the list and one for each of the four jobs: OnHolders writes none of its own.
  ASSERT_EQ(lines.size(), 5u);
  // The failure message prints the length because a std::u16string cannot be streamed to a
  // std::ostream.
  EXPECT_TRUE(lines[1].ends_with(u"(kod 32), używany przez: Editor, Scanner")) << lines[1].size();
  // Ending right at the code proves that the names were used up by the line before.
  EXPECT_TRUE(lines[2].ends_with(u"(kod 32)"));
  EXPECT_EQ(lines[3], u"Zadanie 3: \"s\" -> \"c\": skopiowano");
  // "Editor" was announced for "c", which was then copied; a success has to drop the names, or
  // they would turn up here under "d".
  EXPECT_TRUE(lines[4].ends_with(u"(kod 32)"));
}

TEST_F(RunLogInUse, TheReplaceStepNamesTheHoldersToo) {
  log.OnReplace(u"s", u"t");
  log.OnHolders(u"t", {u"Editor"});
  // The step's source is the finished copy "t.tmp", while the holders were announced for the
  // target "t".
  log.OnReplaceStep(CopyObserver::ReplaceStep::kReplace, u"t.tmp", u"t",
                    {CopyOutcome::kFailed, kBusy});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with(u"Zastąpienie \"t\" plikiem \"t.tmp\": błąd: "));
  EXPECT_TRUE(lines[1].ends_with(u"(kod 32), używany przez: Editor"));
}

TEST_F(RunLogInUse, AnUnchangedTargetAndOneReplacedAtRestartAreSaidSo) {
  log.OnReplace(u"s", u"t");
  log.OnReplaceStep(CopyObserver::ReplaceStep::kDone, u"s", u"t", {CopyOutcome::kUnchanged, {}});
  log.OnJobList(u"list", true);
  log.OnJob({0, u"s", u"a", {CopyOutcome::kAtRestart, {}}});
  // A job skipped while staging must read exactly like one skipped in an ordinary list, apart from
  // its number.
  log.OnStaged({1, u"s", u"b", {CopyOutcome::kUnchanged, {}}});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], u"Zastąpienie \"t\" plikiem \"s\": pominięto: cel ma już tę samą zawartość");
  EXPECT_EQ(
      lines[3],
      u"Zadanie 1: \"s\" -> \"a\": kopia czeka obok celu, zastąpi go ponowne uruchomienie systemu");
  EXPECT_EQ(lines[4], u"Zadanie 2: \"s\" -> \"b\": pominięto: cel ma już tę samą zawartość");
}

TEST_F(RunLogInUse, AMoveAsideSaysWhatBecameOfTheOldFile) {
  const std::error_code denied(5, std::system_category());
  // The part shared by the outcomes in which the new copy took the target's place; only the fate
  // of the old file after it differs.
  const std::u16string start =
      u"Przeniesienie używanego pliku \"t\" do \"~fp0.old\": nowa kopia "
      u"na jego miejscu, stary plik: ";
  log.OnMovedAside(u"t", u"~fp0.old", AsideFate::kRemoved, {});
  log.OnMovedAside(u"t", u"~fp0.old", AsideFate::kRemovedAtRestart, denied);
  log.OnMovedAside(u"t", u"~fp0.old", AsideFate::kLeft, denied);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], start + u"usunięto");
  // Stops at the opening bracket, where the system's message for the error begins.
  EXPECT_TRUE(lines[1].starts_with(start + u"zostanie usunięty przy ponownym uruchomieniu "
                                           u"systemu (nie można usunąć od razu: "));
  EXPECT_TRUE(lines[2].starts_with(start + u"pozostawiono, usunie go następne uruchomienie"));
  // The first bracket closes "(kod 5" and the second the remark around the whole error.
  EXPECT_TRUE(lines[2].ends_with(u"(kod 5))"));

  // The target's name is empty then: the line says where the old file is.
  log.OnMovedAside(u"t", u"t.old", AsideFate::kKept, denied);
  // The lines pile up over the whole test, so each group of events is checked from the next free
  // index: 3 here, then 4 and 5.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(
      lines[3].starts_with(u"Przeniesienie używanego pliku \"t\" do \"t.old\": nowa kopia "
                           u"nie zajęła jego miejsca ("));
  EXPECT_TRUE(lines[3].ends_with(u"zachowano go pod tą nazwą"));

  // Held open by another program, it moved nowhere.
  log.OnMovedAside(u"t", u".fp-1.old", AsideFate::kHeld, kBusy);
  log.OnMovedAside(u"t", u".fp-1.old", AsideFate::kHeldUntilRestart, kBusy);
  ASSERT_EQ(lines.size(), 6u);
  const std::u16string held =
      u"Stary plik \"t\" pozostał jako \".fp-1.old\": otwarty przez inny program (";
  EXPECT_TRUE(lines[4].starts_with(held));
  // Without a removal at restart, the line has to tell the reader that the file can be deleted
  // once it is released.
  EXPECT_TRUE(lines[4].ends_with(u"(kod 32)); można go usunąć, gdy zostanie zwolniony"));
  EXPECT_TRUE(lines[5].starts_with(held));
  EXPECT_TRUE(lines[5].ends_with(u"zostanie usunięty przy ponownym uruchomieniu systemu"));
}

TEST_F(RunLogInUse, AWaitSaysHowLongWhetherItWasLetGoAndWhy) {
  log.OnWaited(u"t", std::chrono::milliseconds(1234), kBusy, /*released=*/true);
  log.OnWaited(u"t", std::chrono::milliseconds(10000), kBusy, /*released=*/false);
  log.OnBudgetSpent(std::chrono::milliseconds(10000));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(u"Oczekiwanie na \"t\": 1234 ms, cel zwolniony: "));
  EXPECT_TRUE(lines[1].starts_with(u"Oczekiwanie na \"t\": 10000 ms, cel nadal zajęty: "));
  EXPECT_TRUE(lines[1].ends_with(u"(kod 32)"));
  // Can be compared whole, as no system error is part of it; the limit is printed in milliseconds,
  // just as it was passed.
  EXPECT_EQ(lines[2],
            u"Limit oczekiwania na zajęte pliki (10000 ms) wyczerpany: dalsze pliki bez czekania");
}

// The lines of all-or-nothing lists: what became of an earlier run's
// journal, each job staged, and how the list ended, in words a person
// reading the log can act on.
TEST(RunLogAllOrNothing, JournalsAndListsSayHowTheyEnded) {
  std::vector<std::u16string> lines;
  {
    // The log lives in an inner block, so it is destroyed before the checks and anything it writes
    // on its way out is already in the vector.
    RunLog log([&](const std::u16string& line) { lines.push_back(line); });
    // Sets only the end, the problem and the journal line; cases that name a job fill in its index
    // and name themselves.
    const auto finish = [](ListEnd end, JournalProblem problem = JournalProblem::kNone,
                           size_t line = 0) {
      ListFinish f;
      f.end = end;
      f.problem = problem;
      f.line = line;
      return f;
    };
    ListFinish failed = finish(ListEnd::kFailed);
    failed.job = 1;
    // Not assigned from a literal: GCC 12 warns falsely (-Wrestrict) on
    // that in the sanitizer build.
    failed.name = std::u16string(1, u't');
    log.OnRecovery(u"j", finish(ListEnd::kForward));
    log.OnRecovery(u"j", finish(ListEnd::kBack));
    // Journal line numbers are printed as given, 7 as "wiersz 7", unlike job indexes, which go up
    // by one: job 2 below becomes "zadanie 3".
    log.OnRecovery(u"j", finish(ListEnd::kRefused, JournalProblem::kDamaged, 7));
    log.OnRecovery(u"j", finish(ListEnd::kRefused, JournalProblem::kForeignName, 2));
    ListFinish cut_short = finish(ListEnd::kRefused, JournalProblem::kCutShort);
    cut_short.job = 2;
    cut_short.name = std::u16string(1, u'c');
    log.OnRecovery(u"j", cut_short);
    ListFinish unknown = finish(ListEnd::kRefused, JournalProblem::kUnknownFiles);
    unknown.job = 0;
    unknown.name = std::u16string(1, u'u');
    log.OnRecovery(u"j", unknown);
    log.OnRecovery(u"j", failed);
    log.OnJobList(u"list", /*exists=*/true);
    log.OnStaged({0, u"s", u"t", {CopyOutcome::kPending, {}}});
    log.OnStaged({1, u"t", u"t", {CopyOutcome::kSameFile, {}}});
    // The 2 passed here is the count printed in "zadań 2".
    log.OnListEnd(finish(ListEnd::kForward), 2, /*staged_all=*/true);
    log.OnListEnd(finish(ListEnd::kBack), 0, /*staged_all=*/false);
    log.OnListRefused(CopyObserver::ListRefusal::kJournalLeft, {});
  }
  const std::u16string journal = u"Dziennik przerwanej listy \"j\": ";
  // One entry for each event above, in the order they were raised.
  const std::vector<std::u16string> expected = {
      journal + u"lista dokończona, wszystkie cele mają nowe pliki",
      journal + u"lista wycofana, wszystkie cele mają dawne pliki",
      journal + u"odrzucony: uszkodzony (wiersz 7); pozostawiony bez zmian do sprawdzenia",
      journal +
          u"odrzucony: wskazuje pliki spoza folderów swoich zadań (wiersz 2); "
          u"pozostawiony bez zmian do sprawdzenia",
      journal +
          u"odrzucony: urwany po zmianie celów: zadanie 3, \"c\"; pozostawiony bez zmian do "
          u"sprawdzenia",
      journal +
          u"odrzucony: pliki zadania nie odpowiadają niczemu, co zapisał: zadanie 1, \"u\"; "
          u"pozostawiony bez zmian do sprawdzenia",
      journal + u"nie dokończono: zadanie 2, \"t\"; dokończy to następne uruchomienie",
      u"Lista zadań \"list\"",
      u"Zadanie 1: \"s\" -> \"t\": przygotowano",
      u"Zadanie 2: \"t\" -> \"t\": pominięto: źródło i cel to ten sam plik",
      u"Lista zastosowana w całości: zadań 2",
      u"Lista nie została zastosowana; żaden cel nie został zmieniony",
      std::u16string(u"Lista nie została zastosowana: dziennik wcześniejszej listy czeka na "
                     u"sprawdzenie; żaden cel nie został zmieniony"),
  };
  // At least, not exactly, because the closing line checked last follows these. Being an ASSERT,
  // it also ends the test before the loop could read past the end of a shorter vector.
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // Matched only up to the elapsed time, which changes from run to run.
  EXPECT_TRUE(lines.back().starts_with(u"Koniec: wykonano 2, nieudanych 0, czas "));
}

}  // namespace
}  // namespace fp
