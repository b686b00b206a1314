// Tests of the copy driver over the in-memory file system.

#include "app/copy_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/unicode.h"
#include "tests/support/memory_file_system.h"

namespace fp {
namespace {

// Keeps the reports the driver hands out: a single replace's outcome as a
// whole, and every job of a list.
struct ReportRecorder : CopyObserver {
  std::vector<JobReport> reports;
  void OnReplaceStep(ReplaceStep step, const std::u16string& from, const std::u16string& to,
                     const CopyReport& report) override {
    if (step == ReplaceStep::kDone) reports.push_back({0, from, to, report});
  }
  void OnJob(const JobReport& job) override { reports.push_back(job); }
};

// Runs the driver on files with args; returns the reports it handed out.
std::vector<JobReport> RunReported(FileSystem& files, const std::vector<std::u16string>& args) {
  ReportRecorder recorder;
  CopyDriver(files, &recorder).Run(args);
  return recorder.reports;
}

using Op = test::MemoryFileSystem::Op;
using Log = std::vector<std::string>;

class CopyDriverTest : public ::testing::Test {
 protected:
  void Run(const std::vector<std::u16string>& args) { CopyDriver(fs).Run(args); }

  test::MemoryFileSystem fs;
};

TEST_F(CopyDriverTest, OtherArgumentCountsTouchNothing) {
  fs.AddFile(u"a", "a");
  Run({});
  Run({u"a", u"b", u"c"});
  EXPECT_TRUE(fs.Log().empty());
  EXPECT_EQ(fs.FileNames(), std::vector<std::u16string>{u"a"});
}

TEST_F(CopyDriverTest, ReplaceGoesThroughTheTemporaryName) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  Run({u"src", u"dst"});
  // Whatever lay under the temporary name goes first, so a link there is
  // never written through; the rename then replaces the target in one step.
  EXPECT_EQ(fs.Log(), (Log{"delete dst.tmp", "copy-new src dst.tmp", "replace dst.tmp dst"}));
  EXPECT_EQ(fs.Content(u"dst"), "new");
  EXPECT_FALSE(fs.Has(u"dst.tmp"));
}

// name joined to folder with the system's separator, as the fake splits
// names by it.
std::u16string In(const std::u16string& folder, const std::u16string& name) {
  return folder + PathDelimiters()[0] + name;
}

TEST_F(CopyDriverTest, MissingFoldersAreMadeOnlyWhenAskedAndForAJobThatCanBeDone) {
  const std::u16string target = In(In(u"n", u"m"), u"t");
  fs.AddFile(u"src", "new");
  fs.AddFile(u"list", "res\nsrc\n" + Utf16ToUtf8(In(In(u"l", u"m"), u"t")) + "\n");
  // Off, as always: the job fails and no folder is made.
  EXPECT_FALSE(RunReported(fs, {u"src", target})[0].report.ok());
  Run({u"list"});
  EXPECT_FALSE(fs.DirExists(u"n"));
  EXPECT_FALSE(fs.DirExists(u"l"));

  CopyOptions options;
  options.missing_folders = MissingFolders::kCreate;
  fs.SetCopyOptions(options);
  // A job whose source is missing makes nothing.
  EXPECT_EQ(RunReported(fs, {u"missing", target})[0].report.outcome, CopyOutcome::kSourceUnusable);
  EXPECT_FALSE(fs.DirExists(u"n"));
  EXPECT_TRUE(RunReported(fs, {u"src", target})[0].report.ok());
  EXPECT_EQ(fs.Content(target), "new");
  Run({u"list"});
  EXPECT_EQ(fs.Content(In(In(u"l", u"m"), u"t")), "new");
  const Log& log = fs.Log();
  for (const std::u16string& folder :
       {std::u16string(u"n"), In(u"n", u"m"), std::u16string(u"l"), In(u"l", u"m")}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), "make-folder " + Utf16ToUtf8(folder)), 1)
        << Utf16ToUtf8(folder);
  }
}

TEST_F(CopyDriverTest, AnIdenticalTargetIsLeftAloneOnlyWhenAsked) {
  CopyOptions options;
  options.identical_targets = IdenticalTargets::kKeep;
  struct Case {
    const char* label;
    std::string target;
    bool settle_refused;
    CopyOutcome outcome;
  };
  const Case cases[] = {
      {"identical", "new", false, CopyOutcome::kUnchanged},
      {"other size", "older", false, CopyOutcome::kCopied},
      {"same size, other bytes", "old", false, CopyOutcome::kCopied},
      // Its time may not be changed: a copy gives it what it lacks.
      {"identical, time not changeable", "new", true, CopyOutcome::kCopied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::MemoryFileSystem files;
    files.SetCopyOptions(options);
    files.AddFile(u"src", "new");
    files.AddFile(u"dst", c.target);
    if (c.settle_refused) files.Fail(Op::kSettle, u"dst");
    const auto reports = RunReported(files, {u"src", u"dst"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report.outcome, c.outcome);
    EXPECT_EQ(files.Content(u"dst"), "new");
    EXPECT_FALSE(files.Has(u"dst.tmp"));
    const Log& log = files.Log();
    const bool copied = std::find(log.begin(), log.end(), "copy-new src dst.tmp") != log.end();
    EXPECT_EQ(copied, c.outcome != CopyOutcome::kUnchanged);
  }
  // The updater's own copy as source is still put in place.
  test::MemoryFileSystem files;
  files.SetCopyOptions(options);
  files.AddFile(u"dst.tmp", "new");
  files.AddFile(u"dst", "new");
  EXPECT_EQ(RunReported(files, {u"dst.tmp", u"dst"})[0].report.outcome, CopyOutcome::kCopied);
  EXPECT_FALSE(files.Has(u"dst.tmp"));
}

TEST_F(CopyDriverTest, ReplaceOfAMissingTargetLeavesJustTheCopy) {
  fs.AddFile(u"src", "new");
  Run({u"src", u"dst"});
  EXPECT_EQ(fs.Content(u"dst"), "new");
  EXPECT_EQ(fs.FileNames(), (std::vector<std::u16string>{u"dst", u"src"}));
}

TEST_F(CopyDriverTest, ReplaceWithAMissingSourceTouchesNothing) {
  fs.AddFile(u"dst", "old");
  Run({u"src", u"dst"});
  EXPECT_TRUE(fs.Log().empty());
  EXPECT_EQ(fs.Content(u"dst"), "old");
}

TEST_F(CopyDriverTest, AFailedCopyNeverCostsTheTarget) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  fs.Fail(Op::kCopy, u"dst.tmp");
  Run({u"src", u"dst"});
  EXPECT_EQ(fs.Content(u"dst"), "old");
  EXPECT_FALSE(fs.Has(u"dst.tmp"));
}

TEST_F(CopyDriverTest, ReplaceWritesInPlaceOnlyWhereNoTemporaryMayBeMade) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  fs.Fail(Op::kCreateBeside);  // the whole folder is closed to new files
  Run({u"src", u"dst"});
  EXPECT_EQ(fs.Log(), (Log{"delete dst.tmp", "copy-new src dst.tmp", "copy-in-place src dst"}));
  EXPECT_EQ(fs.Content(u"dst"), "new");
  EXPECT_FALSE(fs.Has(u"dst.tmp"));
}

TEST_F(CopyDriverTest, ATargetInUseStaysWithTheCopyBesideIt) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  fs.Fail(Op::kReplace, u"dst");
  Run({u"src", u"dst"});
  EXPECT_EQ(fs.Content(u"dst"), "old");
  EXPECT_EQ(fs.Content(u"dst.tmp"), "new");
}

TEST_F(CopyDriverTest, ReplaceLeavesAFileThatIsBothSourceAndTargetAlone) {
  fs.AddFile(u"real", "keep");
  fs.Alias(u"link", u"real");
  Run({u"link", u"real"});
  Run({u"real", u"real"});
  EXPECT_TRUE(fs.Log().empty());
  EXPECT_EQ(fs.Content(u"real"), "keep");
}

// The updater's own pattern: the new file already lies beside the target
// as "<target>.tmp" and only has to take its place.
TEST_F(CopyDriverTest, ATemporaryNameAsSourceIsPutInPlace) {
  fs.AddFile(u"app.bin", "OLD");
  fs.AddFile(u"app.bin.tmp", "NEW");
  Run({u"app.bin.tmp", u"app.bin"});
  EXPECT_EQ(fs.Log(), (Log{"replace app.bin.tmp app.bin"}));
  EXPECT_EQ(fs.Content(u"app.bin"), "NEW");
  EXPECT_FALSE(fs.Has(u"app.bin.tmp"));
}

// A link under the temporary name that leads to the source is not the
// updater's file: renamed over the target it would make the target a link.
TEST_F(CopyDriverTest, ALinkAsTheTemporaryIsRemovedEvenWhenItLeadsToTheSource) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  fs.Alias(u"dst.tmp", u"src");
  Run({u"src", u"dst"});
  EXPECT_EQ(fs.Log(), (Log{"delete dst.tmp", "copy-new src dst.tmp", "replace dst.tmp dst"}));
  EXPECT_FALSE(fs.IsLink(u"dst"));
  EXPECT_EQ(fs.Content(u"dst"), "new");
  EXPECT_EQ(fs.Content(u"src"), "new");
}

// Whatever holds the temporary name when the copy is made (a link planted
// after the delete) is never written through: the copy only takes a free
// name, and the target stays as it was.
TEST_F(CopyDriverTest, ACopyNeverWritesThroughWhatHoldsTheTemporaryName) {
  fs.AddFile(u"src", "new");
  fs.AddFile(u"dst", "old");
  fs.AddFile(u"victim", "secret");
  fs.Alias(u"dst.tmp", u"victim");
  fs.Fail(Op::kDelete, u"dst.tmp");  // as if planted again right after the delete
  const auto reports = RunReported(fs, {u"src", u"dst"});
  EXPECT_EQ(fs.Content(u"victim"), "secret");
  EXPECT_EQ(fs.Content(u"dst"), "old");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].report.error, std::errc::file_exists);
}

// A target that may be written but not renamed over (another user's file
// in a sticky folder: EPERM; a mount point: EBUSY) is written in place and
// the temporary goes; any other refusal keeps the copy beside the target.
TEST_F(CopyDriverTest, ATargetThatCannotBeRenamedOverIsWrittenInPlace) {
  struct Case {
    const char* label;
    std::errc reason;
    bool temp_is_source;
  };
  const Case cases[] = {
      {"sticky folder", std::errc::operation_not_permitted, false},
      {"mount point", std::errc::device_or_resource_busy, false},
      {"sticky folder, the source is the temporary", std::errc::operation_not_permitted, true},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem files;
    const std::u16string source = c.temp_is_source ? u"dst.tmp" : u"src";
    files.AddFile(source, "new");
    files.AddFile(u"dst", "old");
    files.Fail(Op::kReplace, u"dst");
    files.SetReplaceReason(c.reason);
    const auto reports = RunReported(files, {source, u"dst"});
    EXPECT_EQ(files.Content(u"dst"), "new") << c.label;
    EXPECT_EQ(files.Log().back(), c.temp_is_source ? "copy dst.tmp dst" : "copy src dst")
        << c.label;
    // The source stays; a temporary of this run's own does not.
    EXPECT_EQ(files.Has(u"dst.tmp"), c.temp_is_source) << c.label;
    ASSERT_EQ(reports.size(), 1u) << c.label;
    EXPECT_TRUE(reports[0].report) << c.label;
  }
}

TEST_F(CopyDriverTest, ReplaceTouchesNothingUnlessBothAreFitForIt) {
  struct Case {
    const char* label;
    std::function<void(test::MemoryFileSystem&)> setup;
  };
  const Case cases[] = {
      {"FIFO or device as source", [](auto& files) { files.AddSpecial(u"src"); }},
      {"folder as source", [](auto& files) { files.AddDirectory(u"src"); }},
      {"FIFO or device as target",
       [](auto& files) {
         files.AddFile(u"src", "new");
         files.AddSpecial(u"dst");
       }},
      {"folder as target",
       [](auto& files) {
         files.AddFile(u"src", "new");
         files.AddDirectory(u"dst");
       }},
      {"NUL in the source", [](auto& files) { files.AddFile(u"src", "new"); }},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem files;
    c.setup(files);
    const std::u16string source =
        std::string_view(c.label).rfind("NUL", 0) == 0 ? std::u16string(u"src\0x", 5) : u"src";
    const auto reports = RunReported(files, {source, u"dst"});
    EXPECT_TRUE(files.Log().empty()) << c.label;
    EXPECT_FALSE(files.Has(u"dst.tmp")) << c.label;
    ASSERT_EQ(reports.size(), 1u) << c.label;
    EXPECT_FALSE(reports[0].report) << c.label;
  }
}

TEST_F(CopyDriverTest, AnObserverHearsEveryJobInOrderWithItsReason) {
  fs.AddFile(u"a", "A");
  fs.AddSpecial(u"fifo");
  fs.AddFile(u"list", "res\na\nx\nmissing\ny\nfifo\nz\na\nfifo\n");
  const auto reports = RunReported(fs, {u"list"});
  ASSERT_EQ(reports.size(), 4u);
  const std::pair<const char16_t*, CopyOutcome> expected[] = {
      {u"x", CopyOutcome::kCopied},
      {u"y", CopyOutcome::kSourceUnusable},
      {u"z", CopyOutcome::kSourceUnusable},
      {u"fifo", CopyOutcome::kTargetUnusable}};
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].job, i);
    EXPECT_EQ(reports[i].target, expected[i].first) << i;
    EXPECT_EQ(reports[i].report.outcome, expected[i].second) << i;
  }
  EXPECT_EQ(reports[1].report.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs.Content(u"res"), "OK\r\n");
}

// Power loss at any moment leaves every target old or new: no copy takes
// its target's place before a sync that covers its content, and "OK" is
// written only after a sync that covers the new names.
TEST_F(CopyDriverTest, NoCopyIsExposedBeforeASyncThatCoversIt) {
  std::string list = "res\n";
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    fs.AddFile(Utf8ToUtf16("s" + n), n);
    list.append("s").append(n).append("\nt").append(n).append("\n");
    if (i == 3) list += "t1\nt9\n";  // reads what job 1 writes: commits early
  }
  fs.AddFile(u"list", list);
  Run({u"list"});
  std::set<std::string> staged, synced;
  bool result_written = false;
  const auto& log = fs.Log();
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& entry = log[i];
    if (entry.rfind("stage ", 0) == 0) {
      staged.insert(entry.substr(entry.rfind(' ') + 1));
    } else if (entry == "sync") {
      synced.insert(staged.begin(), staged.end());
      staged.clear();
    } else if (entry.rfind("expose ", 0) == 0) {
      EXPECT_TRUE(synced.count(entry.substr(7))) << entry << " before its sync";
    } else if (entry == "create res") {
      result_written = true;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(log[i - 1], "sync");
    }
  }
  EXPECT_TRUE(result_written);
  EXPECT_EQ(fs.Content(u"t9"), "1");
  EXPECT_EQ(fs.Content(u"t5"), "5");
}

TEST_F(CopyDriverTest, JobListCopiesEachPairAndWritesOk) {
  fs.AddFile(u"a", "A");
  fs.AddFile(u"b", "B");
  fs.AddFile(u"list", "res\r\na\r\nx\r\nmissing\r\ny\r\nb\r\nz\r\n");
  Run({u"list"});
  EXPECT_EQ(fs.Content(u"x"), "A");
  EXPECT_FALSE(fs.Has(u"y"));
  EXPECT_EQ(fs.Content(u"z"), "B");
  EXPECT_EQ(fs.Content(u"res"), "OK\r\n");
  // Copies go straight onto their targets, no temporary name and no delete:
  // staged, synced together, exposed in job order, synced again, then "OK".
  EXPECT_EQ(fs.Log(),
            (Log{"stage a x", "stage b z", "sync", "expose x", "expose z", "sync", "create res"}));
}

TEST_F(CopyDriverTest, MissingListWritesNothing) {
  Run({u"list"});
  EXPECT_TRUE(fs.Log().empty());
  EXPECT_TRUE(fs.StandardOutputText().empty());
}

TEST_F(CopyDriverTest, ListEdgeCases) {
  struct Case {
    const char* label;
    std::string list;
    Log log;
    std::string stdout_text;
  };
  const Case cases[] = {
      {"first line only", "res\r\n", {"create res"}, ""},
      {"source without target", "res\r\na\r\n", {"create res"}, ""},
      {"blank line after the last target",
       "res\na\nx\n\n",
       {"stage a x", "sync", "expose x", "sync", "create res"},
       ""},
      {"Ctrl-Z at the start of a source line",
       "res\na\nx\n\x1A"
       "b\ny\n",
       {"stage a x", "sync", "expose x", "sync", "create res"},
       ""},
      {"empty list", "", {}, "OK\r\n"},
      {"blank first line", "\r\na\r\nx\r\n", {"stage a x", "sync", "expose x", "sync"}, "OK\r\n"},
      {"Ctrl-Z first",
       "\x1A"
       "res\n",
       {},
       "OK\r\n"},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem files;
    files.AddFile(u"a", "A");
    files.AddFile(u"list", c.list);
    CopyDriver(files).Run({u"list"});
    EXPECT_EQ(files.Log(), c.log) << c.label;
    EXPECT_EQ(files.StandardOutputText(), c.stdout_text) << c.label;
  }
}

TEST_F(CopyDriverTest, OkWithoutStandardOutputIsLostQuietly) {
  fs.AddFile(u"list", "");
  fs.CloseStandardOutput();
  Run({u"list"});
  EXPECT_TRUE(fs.StandardOutputText().empty());
}

TEST_F(CopyDriverTest, AReadErrorEndsTheListButOkIsStillWritten) {
  fs.AddFile(u"a", "A");
  std::string list = "res\na\nx\n";
  for (int i = 0; i < 5000; ++i) list += "a\ny" + std::to_string(i) + "\n";
  fs.AddFile(u"list", list);
  fs.FailReadsAfter(list.size() / 2);
  Run({u"list"});
  EXPECT_EQ(fs.Content(u"x"), "A");
  EXPECT_FALSE(fs.Has(u"y4999"));
  EXPECT_EQ(fs.Content(u"res"), "OK\r\n");
}

TEST_F(CopyDriverTest, AnUnopenableListStillWritesOkToStandardOutput) {
  fs.AddFile(u"list", "res\n");
  fs.Fail(Op::kRead, u"list");
  Run({u"list"});
  EXPECT_FALSE(fs.Has(u"res"));
  EXPECT_EQ(fs.StandardOutputText(), "OK\r\n");
}

TEST_F(CopyDriverTest, AnUnwritableResultIsNotReported) {
  fs.AddFile(u"list", "res\n");
  fs.Fail(Op::kCreate, u"res");
  Run({u"list"});
  EXPECT_FALSE(fs.Has(u"res"));
}

// The names of one run never reach the next: a list without a result line
// sends "OK" to standard output, not to the result file of the list before.
TEST_F(CopyDriverTest, ARunUsesOnlyTheNamesOfItsOwnList) {
  fs.AddFile(u"a", "A");
  fs.AddFile(u"first", "res\na\nx\n");
  fs.AddFile(u"second", "");
  CopyDriver driver(fs);
  driver.Run({u"first"});
  ASSERT_EQ(fs.Content(u"res"), "OK\r\n");
  ASSERT_TRUE(fs.DeleteFile(u"res"));
  driver.Run({u"second"});
  EXPECT_FALSE(fs.Has(u"res"));
  EXPECT_EQ(fs.StandardOutputText(), "OK\r\n");
}

}  // namespace
}  // namespace fp
