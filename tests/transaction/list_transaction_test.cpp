// Tests of all-or-nothing job lists, each step failing or stopped in turn.

// All-or-nothing job lists against the in-memory file system: every step
// failing in turn, and the program stopping at every step in turn, leave
// the targets all old or all new once a run with work has followed, with
// nothing of the list left behind.
#include "transaction/list_transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/copy_driver.h"
#include "base/unicode.h"
#include "platform/in_use_wait.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_file_system.h"
#include "transaction/journal.h"
#include "transaction/recovery.h"
#include "transaction/stage_name.h"

namespace fp {
namespace {

using test::MemoryFileSystem;

std::u16string In(const std::u16string& folder, const std::u16string& name) {
  return folder + PathDelimiters()[0] + name;
}

const std::u16string kState = u"state";
const std::u16string kJournal = In(kState, u"fileplacer.journal");
const std::u16string kLock = In(kState, u"fileplacer.lock");
const std::u16string kList = u"list.txt";
const std::u16string kResult = u"result.txt";

// Hands every call on to a MemoryFileSystem, counting the steps: each call
// that asks about, changes or puts on disk a file, the journal's writes
// included. One step can be made to fail (an I/O error, nothing done), or
// the program can be made to stop there: that step and every later one then
// does nothing and fails, as if the process had been killed.
class StepFiles final : public FileSystem {
  // An unnamed copy whose Place is a step too.
  class StepUnnamedCopy final : public UnnamedCopy {
   public:
    StepUnnamedCopy(StepFiles& files, std::unique_ptr<UnnamedCopy> inner)
        : files_(files), inner_(std::move(inner)) {}
    const FileId& Id() const override { return inner_->Id(); }
    FileResult Place(const std::u16string& target) override {
      if (files_.Refuse("place-unnamed", target)) return Failure();
      return inner_->Place(target);
    }

   private:
    StepFiles& files_;
    std::unique_ptr<UnnamedCopy> inner_;
  };

 public:
  explicit StepFiles(MemoryFileSystem& inner) : inner_(inner) {}

  int steps = 0;
  int fail_at = 0;  // the step that fails (from 1); 0: none
  bool crash = false;

  bool Crashed() const { return crash && fail_at > 0 && steps >= fail_at; }

  // What each step was, for the messages.
  std::vector<std::string> names;
  // Called with each step before it happens: what someone else does then.
  std::function<void(const std::string& step)> before_step;

  // True when this step must not happen.
  bool Refuse(const char* what, const std::u16string& name = u"") {
    if (Crashed()) return true;
    ++steps;
    names.push_back(what + (" " + Utf16ToUtf8(name)));
    if (before_step) before_step(names.back());
    return steps == fail_at;
  }
  static std::error_code Failure() { return std::make_error_code(std::errc::io_error); }

  FileKind KindOf(const std::u16string& name, std::error_code& error) override {
    return inner_.KindOf(name, error);
  }
  bool FileExists(const std::u16string& name) override { return inner_.FileExists(name); }
  bool DirExists(const std::u16string& name) override { return inner_.DirExists(name); }
  FileResult ForceDirectories(const std::u16string& name) override {
    return inner_.ForceDirectories(name);
  }
  FileResult DeleteFile(const std::u16string& name) override {
    if (Refuse("delete", name)) return Failure();
    return inner_.DeleteFile(name);
  }
  FileResult RemoveWhenFree(const std::u16string& name, Removal* removal) override {
    if (Refuse("remove-when-free", name)) return Failure();
    return inner_.RemoveWhenFree(name, removal);
  }
  CopyReport CopyFile(const std::u16string& source, const std::u16string& target) override {
    if (Refuse("copy", target)) return {CopyOutcome::kFailed, Failure()};
    return inner_.CopyFile(source, target);
  }
  CopyReport CopyToNewFile(const std::u16string& source, const std::u16string& target) override {
    if (Refuse("copy-new", target)) return {CopyOutcome::kFailed, Failure()};
    return inner_.CopyToNewFile(source, target);
  }
  bool IsLink(const std::u16string& name) override { return inner_.IsLink(name); }
  FileResult CreateFolders(const std::u16string& name, const FolderHook& before_each) override {
    // The announcement (the journal's record) comes before the folder
    // exists; a stop at the folder's own step leaves it recorded, not made.
    return inner_.CreateFolders(name, [&](const std::u16string& folder) {
      if (before_each) {
        if (const FileResult told = before_each(folder); !told) return told;
      }
      return Refuse("make-folder", folder) ? FileResult(Failure()) : FileResult();
    });
  }
  FileResult RemoveEmptyFolder(const std::u16string& name) override {
    if (Refuse("remove-folder", name)) return Failure();
    return inner_.RemoveEmptyFolder(name);
  }
  FileResult FactsOf(const std::u16string& name, ContentFacts* facts) override {
    return inner_.FactsOf(name, facts);
  }
  FileResult SettleUnchanged(const std::u16string& source, const std::u16string& target) override {
    if (Refuse("settle", target)) return Failure();
    return inner_.SettleUnchanged(source, target);
  }
  FileResult ReplaceAtRestart(const std::u16string& source, const std::u16string& target) override {
    return inner_.ReplaceAtRestart(source, target);
  }
  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    return inner_.BeginCopy(std::move(sink));
  }
  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override {
    if (Refuse("replace", target)) return Failure();
    return inner_.ReplaceFile(source, target);
  }
  bool WritableWhereReplaceRefused(const std::error_code& error) override {
    return inner_.WritableWhereReplaceRefused(error);
  }
  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    return inner_.SameFile(a, b);
  }
  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override {
    return inner_.OpenRead(name, error);
  }
  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override {
    if (Refuse("open", name)) {
      error = Failure();
      return nullptr;
    }
    return Wrap(inner_.CreateWrite(name, error));
  }
  std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                          std::error_code& error) override {
    if (Refuse("open", name)) {
      error = Failure();
      return nullptr;
    }
    return Wrap(inner_.CreateNew(name, error));
  }
  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name,
                                           std::error_code& error) override {
    if (Refuse("open-append", name)) {
      error = Failure();
      return nullptr;
    }
    return Wrap(inner_.OpenAppend(name, error));
  }
  std::unique_ptr<WritableFile> StandardOutput() override { return inner_.StandardOutput(); }
  FileResult IdentityOf(const std::u16string& name, FileId* id) override {
    if (Refuse("identity", name)) return Failure();
    return inner_.IdentityOf(name, id);
  }
  FileResult ResolveTarget(const std::u16string& target, std::u16string* resolved) override {
    if (Refuse("resolve", target)) return Failure();
    return inner_.ResolveTarget(target, resolved);
  }
  FileResult FindTargetEntry(const std::u16string& target, TargetEntry* entry) override {
    if (Refuse("find", target)) return Failure();
    return inner_.FindTargetEntry(target, entry);
  }
  CopyReport StageCopy(const std::u16string& source, const std::u16string& stage,
                       const std::u16string& like) override {
    if (Refuse("stage", stage)) return {CopyOutcome::kFailed, Failure()};
    return inner_.StageCopy(source, stage, like);
  }
  CopyReport StageUnnamed(const std::u16string& source, const std::u16string& beside,
                          const std::u16string& like, std::unique_ptr<UnnamedCopy>* copy) override {
    copy->reset();
    if (!inner_.UnnamedSupported()) return inner_.StageUnnamed(source, beside, like, copy);
    if (Refuse("stage-unnamed", beside)) return {CopyOutcome::kFailed, Failure()};
    std::unique_ptr<UnnamedCopy> inner;
    const CopyReport report = inner_.StageUnnamed(source, beside, like, &inner);
    if (inner) *copy = std::make_unique<StepUnnamedCopy>(*this, std::move(inner));
    return report;
  }
  FileResult RenameFile(const std::u16string& source, const std::u16string& target) override {
    if (Refuse("rename", source + u" " + target)) return Failure();
    return inner_.RenameFile(source, target);
  }
  FileResult ExchangeFiles(const std::u16string& a, const std::u16string& b) override {
    if (Refuse("exchange", a + u" " + b)) return Failure();
    return inner_.ExchangeFiles(a, b);
  }
  FileResult PlaceStaged(const std::u16string& stage, const std::u16string& target,
                         Placing placing) override {
    if (Refuse("place", stage + u" " + target)) return Failure();
    return inner_.PlaceStaged(stage, target, placing);
  }
  FileResult LinkFile(const std::u16string& existing, const std::u16string& link) override {
    if (Refuse("link", existing + u" " + link)) return Failure();
    return inner_.LinkFile(existing, link);
  }
  FileResult SyncNames(const std::u16string& name) override {
    if (Refuse("sync-names", name)) return Failure();
    return inner_.SyncNames(name);
  }
  bool SyncNamesCoversWrites() const override { return inner_.SyncNamesCoversWrites(); }
  bool SyncNamesCoversFileSystem() const override { return inner_.SyncNamesCoversFileSystem(); }
  std::unique_ptr<FileLock> TryLock(const std::u16string& name, std::error_code& error) override {
    if (Refuse("lock", name)) {
      error = Failure();
      return nullptr;
    }
    return inner_.TryLock(name, error);
  }
  FileResult ListNames(const std::u16string& folder, std::u16string_view prefix,
                       std::vector<std::u16string>* leaves) override {
    if (Refuse("list", folder)) return Failure();
    return inner_.ListNames(folder, prefix, leaves);
  }
  FileResult CheckPrivateFolder(const std::u16string& name) override {
    return inner_.CheckPrivateFolder(name);
  }

 private:
  // The journal's writes and syncs are steps too.
  class Writable final : public WritableFile {
   public:
    Writable(StepFiles& files, std::unique_ptr<WritableFile> inner)
        : files_(files), inner_(std::move(inner)) {}
    bool Write(std::string_view data) override {
      if (files_.Refuse("write")) return Fail();
      return inner_->Write(data);
    }
    FileResult Sync() override {
      if (files_.Refuse("sync")) return Failure();
      return inner_->Sync();
    }
    bool Close() override {
      if (files_.Refuse("close")) return Fail();
      return inner_->Close();
    }
    std::error_code Error() const override { return failed_ ? Failure() : inner_->Error(); }

   private:
    bool Fail() {
      failed_ = true;
      return false;
    }
    StepFiles& files_;
    std::unique_ptr<WritableFile> inner_;
    bool failed_ = false;
  };

  std::unique_ptr<WritableFile> Wrap(std::unique_ptr<WritableFile> file) {
    if (!file) return nullptr;
    return std::make_unique<Writable>(*this, std::move(file));
  }

  MemoryFileSystem& inner_;
};

// What the log would say, in short: the recovery and how the list ended.
struct Recorder : CopyObserver {
  std::vector<ListFinish> recoveries;
  std::vector<JobReport> staged;
  std::vector<ListRefusal> refusals;
  std::vector<std::error_code> refusal_errors;
  std::vector<ListFinish> ends;
  std::vector<std::u16string> lock_failures;
  void OnRecovery(const std::u16string& /*journal*/, const ListFinish& finish) override {
    recoveries.push_back(finish);
  }
  void OnStaged(const JobReport& job) override { staged.push_back(job); }
  void OnListRefused(ListRefusal why, const std::error_code& error) override {
    refusals.push_back(why);
    refusal_errors.push_back(error);
  }
  void OnListEnd(const ListFinish& finish, size_t /*jobs*/, bool /*staged_all*/) override {
    ends.push_back(finish);
  }
  void OnRunLock(const std::u16string& lock, const std::error_code& /*error*/) override {
    lock_failures.push_back(lock);
  }
};

using Snapshot = std::map<std::u16string, std::string>;

// How an existing target's old file makes way for its staged copy: swapped
// with it in one step (Linux), kept under a second name while the copy
// replaces it (Windows, and file systems that cannot swap), or moved to its
// backup name first (file systems of one name per file).
// How the file system lets a staged copy replace its target. kAsOnLinux
// swaps too, stages a new target's copy without a name (StageUnnamed) and
// syncs a whole file system at once, so that the run that placed the
// copies syncs one name of each file system rather than every target's
// folder.
enum class Route { kSwap, kSecondName, kTwoRenames, kAsOnLinux };
constexpr Route kRoutes[] = {Route::kSwap, Route::kSecondName, Route::kTwoRenames,
                             Route::kAsOnLinux};

const char* Label(Route route) {
  switch (route) {
    case Route::kSwap:
      return "swapped";
    case Route::kSecondName:
      return "second name";
    case Route::kTwoRenames:
      return "two renames";
    case Route::kAsOnLinux:
      return "as on Linux: swapped, new copies unnamed, a file system synced whole";
  }
  return "";
}

void Take(MemoryFileSystem& fs, Route route) {
  fs.SetExchangeSupported(route == Route::kSwap || route == Route::kAsOnLinux);
  fs.SetLinksSupported(route != Route::kTwoRenames);
  fs.SetSyncCoversFileSystem(route == Route::kAsOnLinux);
  fs.SetUnnamedCopies(route == Route::kAsOnLinux);
}

class ListTransactionTest : public ::testing::Test {
 protected:
  ListTransactionTest() {
    safety.all_or_nothing = true;
    safety.journal = kJournal;
    safety.lock = kLock;
    safety.random = [this] { return ++counter; };
  }

  // Four jobs: two existing targets, a new one in another folder read from
  // the first job's target, and the second target written again.
  void AddList(MemoryFileSystem& fs) {
    fs.AddDirectory(kState);
    fs.AddFile(In(u"s", u"1"), "N1");
    fs.AddFile(In(u"s", u"2"), "N2");
    fs.AddFile(In(u"s", u"4"), "N4");
    fs.AddFile(In(u"d", u"a"), "A0");
    fs.AddFile(In(u"d", u"b"), "B0");
    fs.AddDirectory(u"e");
    WriteList(fs, {In(u"s", u"1"), In(u"d", u"a"), In(u"s", u"2"), In(u"d", u"b"), In(u"d", u"a"),
                   In(u"e", u"c"), In(u"s", u"4"), In(u"d", u"b")});
  }

  static void WriteList(MemoryFileSystem& fs, const std::vector<std::u16string>& jobs) {
    std::string text = Utf16ToUtf8(kResult) + "\r\n";
    for (const std::u16string& name : jobs) text += Utf16ToUtf8(name) + "\r\n";
    fs.AddFile(kList, text);
  }

  // Every file but the run's own (journal, lock, result).
  static Snapshot Files(const MemoryFileSystem& fs) {
    Snapshot files;
    for (const std::u16string& name : fs.FileNames()) {
      if (name == kLock || name == kResult) continue;
      files[name] = fs.Content(name);
    }
    return files;
  }

  Snapshot Old() {
    MemoryFileSystem fs;
    AddList(fs);
    return Files(fs);
  }
  Snapshot New() {
    Snapshot files = Old();
    files[In(u"d", u"a")] = "N1";
    files[In(u"d", u"b")] = "N4";
    files[In(u"e", u"c")] = "N1";
    return files;
  }

  void Run(FileSystem& files, const std::vector<std::u16string>& args, CopyObserver* observer,
           InUseListener* listener = nullptr) {
    InUseWait wait(sleeper, std::chrono::milliseconds(100), running, listener);
    files.WaitForTargetsInUse(&wait);
    files.SetCopyOptions(options);
    CopyDriver driver(files, observer, &safety);
    driver.Run(args);
    files.WaitForTargetsInUse(nullptr);
  }

  // A later list copying source onto target is applied at once: what an
  // earlier run left neither refuses nor delays it.
  void ExpectNextListApplied(MemoryFileSystem& fs, const std::u16string& source,
                             const std::u16string& target) {
    WriteList(fs, {source, target});
    Recorder next;
    Run(fs, {kList}, &next);
    EXPECT_TRUE(next.refusals.empty());
    EXPECT_TRUE(next.recoveries.empty());
    EXPECT_EQ(fs.Content(target), fs.Content(source));
  }

  // Runs the list on fs, counting its steps; returns what each step was.
  std::vector<std::string> StepsOfARun(MemoryFileSystem& fs) {
    StepFiles count(fs);
    Run(count, {kList}, nullptr);
    return count.names;
  }

  // Runs the list on fs with the program stopped at step (from 1).
  void RunStoppedAt(MemoryFileSystem& fs, int step) {
    StepFiles files(fs);
    files.fail_at = step;
    files.crash = true;
    Run(files, {kList}, nullptr);
  }

  // The first step at which a stop leaves the files so that holds is true;
  // 0 when no step does.
  int FirstStopWhere(const std::function<bool(MemoryFileSystem&)>& holds) {
    MemoryFileSystem counting;
    AddList(counting);
    const auto steps = std::ssize(StepsOfARun(counting));
    for (int step = 1; step <= steps; ++step) {
      MemoryFileSystem trial;
      AddList(trial);
      RunStoppedAt(trial, step);
      if (holds(trial)) return step;
    }
    return 0;
  }

  // The next run with work of its own (x copied to y), which first
  // finishes a list an earlier run left.
  void RunOtherWork(MemoryFileSystem& fs, CopyObserver* observer) {
    fs.AddFile(u"x", "x");
    Run(fs, {u"x", u"y"}, observer);
  }

  test::FakeSleeper sleeper;
  RunningTargets running = RunningTargets::kWaitFor;  // the runs' ReplaceInUse
  CopyOptions options;                                // the runs' CreateFolders, SkipIdentical, ...
  ListSafety safety;
  uint64_t counter = 0;
};

TEST_F(ListTransactionTest, AListIsAppliedWithJobsSeeingEarlierJobs) {
  for (const Route route : kRoutes) {
    SCOPED_TRACE(Label(route));
    MemoryFileSystem fs;
    Take(fs, route);
    AddList(fs);
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    EXPECT_EQ(Files(fs), New());
    EXPECT_EQ(fs.Content(kResult), "OK\r\n");
    ASSERT_EQ(recorder.ends.size(), 1U);
    EXPECT_EQ(recorder.ends[0].end, ListEnd::kForward);
    ASSERT_EQ(recorder.staged.size(), 4U);
    for (const JobReport& job : recorder.staged) {
      EXPECT_EQ(job.report.outcome, CopyOutcome::kPending);
    }
    // Three targets, each replaced once: the first copy of the target
    // written twice was dropped before the list was applied.
    size_t renames = 0;
    for (const std::string& line : fs.Log()) {
      if (line.starts_with("rename") || line.starts_with("exchange")) ++renames;
    }
    // Without the swap (each tried once and refused): the copy in, for
    // each target; and where the old file has no second name, it first
    // moves aside.
    // Unnamed, the new target's copy takes its name by a link.
    const size_t expected[] = {3U, 2U + 3U, 2U + 5U, 2U};
    EXPECT_EQ(renames, expected[static_cast<size_t>(route)]);
  }
}

// What a list costs beyond its copies and renames: a list of new targets
// in one folder writes its journal a few times, not once a job; looks up
// no job's backup name (only an old file ever takes one); and, having no
// old files to remove, syncs the folder once before the mark and once
// after the renames, besides the journal's own name before the mark and
// after its removal. Every target is new at the end.
TEST_F(ListTransactionTest, AListOfNewTargetsCostsFewJournalWritesLookUpsAndSyncs) {
  constexpr int kJobs = 50;
  MemoryFileSystem fs;
  fs.AddDirectory(kState);
  fs.AddDirectory(u"d");
  const auto leaf = [](int job) { return Utf8ToUtf16(std::to_string(job)); };
  const auto content = [](int job) {
    std::string text = "N";
    text += std::to_string(job);
    return text;
  };
  std::vector<std::u16string> jobs;
  for (int job = 0; job < kJobs; ++job) {
    const std::u16string name = leaf(job);
    fs.AddFile(In(u"s", name), content(job));
    jobs.push_back(In(u"s", name));
    jobs.push_back(In(u"d", name));
  }
  WriteList(fs, jobs);
  const std::vector<std::string> steps = StepsOfARun(fs);
  const auto count = [&](const std::function<bool(const std::string&)>& which) {
    return std::count_if(steps.begin(), steps.end(), which);
  };
  EXPECT_LT(count([](const std::string& step) { return step.starts_with("write "); }), 10);
  EXPECT_EQ(count([](const std::string& step) {
              return step.starts_with("identity ") && step.ends_with(".old");
            }),
            0);
  EXPECT_EQ(count([](const std::string& step) { return step.starts_with("sync-names "); }), 4);
  for (int job = 0; job < kJobs; ++job) {
    EXPECT_EQ(fs.Content(In(u"d", leaf(job))), content(job));
  }
  EXPECT_FALSE(fs.Has(kJournal));
}

// Where one sync covers a whole file system (POSIX), a list whose targets
// lie in many folders of one file system syncs it once before the mark and
// once after the renames, with no reading of the journal to find the
// folders; elsewhere each folder is synced, once each time.
TEST_F(ListTransactionTest, AListInManyFoldersSyncsEachFileSystemOnceWhereThatCoversIt) {
  constexpr int kFolders = 6;
  const auto folder_of = [](int job) {
    std::u16string folder = u"d";
    folder += Utf8ToUtf16(std::to_string(job));
    return folder;
  };
  for (const bool covers : {false, true}) {
    SCOPED_TRACE(covers ? "one sync covers a file system" : "a sync covers one folder");
    MemoryFileSystem fs;
    fs.SetSyncCoversFileSystem(covers);
    fs.AddDirectory(kState);
    std::vector<std::u16string> jobs;
    for (int job = 0; job < kFolders; ++job) {
      const std::u16string folder = folder_of(job);
      fs.AddDirectory(folder);
      fs.AddFile(In(u"s", folder), "N");
      jobs.push_back(In(u"s", folder));
      jobs.push_back(In(folder, u"t"));
    }
    WriteList(fs, jobs);
    const std::vector<std::string> steps = StepsOfARun(fs);
    const auto target_syncs =
        std::count_if(steps.begin(), steps.end(),
                      [](const std::string& step) { return step.starts_with("sync-names d"); });
    EXPECT_EQ(target_syncs, covers ? 2 : 2 * kFolders);
    for (int job = 0; job < kFolders; ++job) {
      EXPECT_EQ(fs.Content(In(folder_of(job), u"t")), "N");
    }
    EXPECT_FALSE(fs.Has(kJournal));
    EXPECT_EQ(fs.UnsyncedContent(), std::vector<std::u16string>());
  }
}

// Where no more unnamed copies may be held (descriptors run out), the
// rest of a list's new targets are staged by name; the list is applied
// whole either way, and a stop before its end leaves nothing behind.
TEST_F(ListTransactionTest, NewTargetsBeyondTheUnnamedCopiesHeldAreStagedByName) {
  constexpr int kJobs = 5;
  const auto leaf = [](int job) { return Utf8ToUtf16(std::to_string(job)); };
  MemoryFileSystem fs;
  Take(fs, Route::kAsOnLinux);
  fs.SetUnnamedCopies(true, 2);
  fs.AddDirectory(kState);
  fs.AddDirectory(u"d");
  std::vector<std::u16string> jobs;
  for (int job = 0; job < kJobs; ++job) {
    fs.AddFile(In(u"s", leaf(job)), "N" + std::to_string(job));
    jobs.push_back(In(u"s", leaf(job)));
    jobs.push_back(In(u"d", leaf(job)));
  }
  WriteList(fs, jobs);
  const std::vector<std::string> steps = StepsOfARun(fs);
  const auto count = [&](const std::string& start) {
    return std::count_if(steps.begin(), steps.end(),
                         [&](const std::string& step) { return step.starts_with(start); });
  };
  EXPECT_EQ(count("stage "), kJobs - 2);
  EXPECT_EQ(count("place-unnamed "), 2);
  for (int job = 0; job < kJobs; ++job) {
    EXPECT_EQ(fs.Content(In(u"d", leaf(job))), "N" + std::to_string(job));
  }
  EXPECT_FALSE(fs.Has(kJournal));
  EXPECT_EQ(fs.UnnamedHeld(), 0U);
}

// The run that staged a list, applying it, looks again only at what
// someone else may have changed since it last looked, and only just before
// it acts on that name: each staged copy (still the list's?) and each old
// file (still the target's?) before its swap; a new target's name is not
// looked at before its copy takes it, as that refuses a name taken
// meanwhile. No backup name is looked at where the old file is swapped
// out (it never takes one), and the old files are looked for under the
// staged copies' names alone.
TEST_F(ListTransactionTest, ApplyingLooksAgainOnlyAtWhatOthersMayHaveChanged) {
  constexpr int kJobs = 20;
  struct Case {
    const char* label;
    bool existing;
    // Look-ups (IdentityOf) a job of each name: target, staged copy, backup.
    std::ptrdiff_t targets, stages, backups;
  };
  const Case cases[] = {
      // the staged copy: once staged, before its rename
      {"new targets", false, 0, 2, 0},
      // the old file before its swap too, and the staged copy's name once
      // more before the old file under it is removed
      {"existing targets", true, 1, 3, 0},
  };
  const auto leaf = [](int job) { return Utf8ToUtf16(std::to_string(job)); };
  const auto content = [](int job) {
    std::string text = "N";
    text += std::to_string(job);
    return text;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    MemoryFileSystem fs;
    Take(fs, Route::kSwap);
    fs.AddDirectory(kState);
    fs.AddDirectory(u"d");
    std::vector<std::u16string> jobs;
    for (int job = 0; job < kJobs; ++job) {
      const std::u16string name = leaf(job);
      fs.AddFile(In(u"s", name), content(job));
      if (test.existing) fs.AddFile(In(u"d", name), "old");
      jobs.push_back(In(u"s", name));
      jobs.push_back(In(u"d", name));
    }
    WriteList(fs, jobs);
    const std::vector<std::string> steps = StepsOfARun(fs);
    const auto look_ups = [&](const std::string& ending) {
      return std::count_if(steps.begin(), steps.end(), [&](const std::string& step) {
        return step.starts_with("identity " + Utf16ToUtf8(In(u"d", u""))) && step.ends_with(ending);
      });
    };
    std::ptrdiff_t targets = 0;
    for (int job = 0; job < kJobs; ++job) {
      targets +=
          std::count(steps.begin(), steps.end(), "identity " + Utf16ToUtf8(In(u"d", leaf(job))));
    }
    EXPECT_EQ(targets, test.targets * kJobs);
    EXPECT_EQ(look_ups(".new"), test.stages * kJobs);
    EXPECT_EQ(look_ups(".old"), test.backups * kJobs);
    for (int job = 0; job < kJobs; ++job) {
      EXPECT_EQ(fs.Content(In(u"d", leaf(job))), content(job));
    }
    EXPECT_FALSE(fs.Has(kJournal));
  }
}

// A later job reads an earlier job's new file through a link to it, which
// names nothing until the list is applied: as in a plain list, it sees the
// earlier job's copy, under every spelling (a link to the file, a link to
// its folder).
TEST_F(ListTransactionTest, AJobReadsAnEarlierJobsNewFileThroughALink) {
  for (const Route route : kRoutes) {
    SCOPED_TRACE(Label(route));
    MemoryFileSystem fs;
    Take(fs, route);
    fs.AddDirectory(kState);
    fs.AddFile(In(u"s", u"1"), "N1");
    fs.AddDirectory(u"d");
    fs.Alias(u"link", In(u"d", u"t"));
    fs.Alias(u"folder", u"d");
    WriteList(fs, {In(u"s", u"1"), In(u"d", u"t"), u"link", In(u"d", u"u"), In(u"folder", u"t"),
                   In(u"d", u"v")});
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    ASSERT_EQ(recorder.ends.size(), 1U);
    EXPECT_EQ(recorder.ends[0].end, ListEnd::kForward);
    EXPECT_EQ(fs.Content(In(u"d", u"t")), "N1");
    EXPECT_EQ(fs.Content(In(u"d", u"u")), "N1");
    EXPECT_EQ(fs.Content(In(u"d", u"v")), "N1");
  }
}

// What the run's record hears of old files moved aside.
struct AsideRecorder : InUseListener {
  struct Moved {
    std::u16string target;
    std::u16string aside;
    AsideFate fate;
  };
  std::vector<Moved> moved;
  void OnMovedAside(const std::u16string& target, const std::u16string& aside, AsideFate fate,
                    const std::error_code& /*error*/) override {
    moved.push_back({target, aside, fate});
  }
};

// A target that is a running program's file. Where its old file keeps a
// second name, the copy replaces it as any copy does: only where the run
// allows a running program's file to be renamed aside, else the list goes
// back. Once applied, the old file cannot be deleted: it is handed over to
// a later removal rather than keeping the journal, so the next list is not
// held back. (A swap knows of no running programs; a file system of one
// name per file moves the old file away before anything could refuse it.)
TEST_F(ListTransactionTest, ARunningProgramIsReplacedOnlyWhereAllowedAndTheJournalGoes) {
  for (const Route route : kRoutes) {
    for (const RunningTargets allowing : {RunningTargets::kWaitFor, RunningTargets::kMoveAside}) {
      const bool allowed = allowing == RunningTargets::kMoveAside;
      SCOPED_TRACE(testing::Message() << Label(route) << (allowed ? ", allowed" : ", not allowed"));
      MemoryFileSystem fs;
      Take(fs, route);
      AddList(fs);
      fs.KeepRunning(In(u"d", u"a"));
      running = allowing;
      Recorder recorder;
      AsideRecorder asides;
      Run(fs, {kList}, &recorder, &asides);
      ASSERT_EQ(recorder.ends.size(), 1U);
      EXPECT_FALSE(fs.Has(kJournal));
      const bool applied = allowed || route != Route::kSecondName;
      EXPECT_EQ(recorder.ends[0].end, applied ? ListEnd::kForward : ListEnd::kBack);
      // Whatever went aside is the old program, beside it, for later.
      Snapshot files = Files(fs);
      std::erase_if(files, [](const auto& file) {
        const bool aside = file.first.starts_with(In(u"d", u"~fp"));
        if (aside) {
          EXPECT_EQ(file.second, "A0");
        }
        return aside;
      });
      EXPECT_EQ(files, applied ? New() : Old());
      if (applied) {
        ASSERT_FALSE(asides.moved.empty());
        EXPECT_EQ(asides.moved[0].target, In(u"d", u"a"));
        EXPECT_EQ(asides.moved[0].fate, AsideFate::kLeft);
      }

      // The next list is applied at once.
      fs.AddFile(In(u"s", u"5"), "N5");
      ExpectNextListApplied(fs, In(u"s", u"5"), In(u"d", u"b"));
    }
  }
}

// A target another program holds open without delete sharing (Windows)
// for as long as it likes can be neither replaced nor lose a name, so the
// list goes back; where its old file was given a second name, that name
// cannot go either. It is the target's own file, so nothing depends on it:
// it is left (and logged) and the journal goes, so that the next list is
// not refused for as long as the file is held.
TEST_F(ListTransactionTest, ATargetHeldOpenSendsTheListBackAndTheJournalGoes) {
  for (const Route route : kRoutes) {
    SCOPED_TRACE(Label(route));
    MemoryFileSystem fs;
    Take(fs, route);
    AddList(fs);
    fs.HoldOpen(In(u"d", u"b"));
    Recorder recorder;
    AsideRecorder asides;
    Run(fs, {kList}, &recorder, &asides);
    ASSERT_EQ(recorder.ends.size(), 1U);
    EXPECT_EQ(recorder.ends[0].end, ListEnd::kBack);
    EXPECT_FALSE(fs.Has(kJournal));
    Snapshot files = Files(fs);
    std::erase_if(files, [](const auto& file) {
      const bool backup = file.first.starts_with(In(u"d", u".fp-"));
      if (backup) {
        EXPECT_EQ(file.second, "B0");
      }
      return backup;
    });
    EXPECT_EQ(files, Old());
    if (route == Route::kSecondName) {
      ASSERT_EQ(asides.moved.size(), 1U);
      EXPECT_EQ(asides.moved[0].target, In(u"d", u"b"));
      EXPECT_EQ(asides.moved[0].fate, AsideFate::kHeld);
      EXPECT_TRUE(fs.Has(asides.moved[0].aside));
    }

    // The next list is applied at once, the file still held.
    fs.AddFile(In(u"s", u"5"), "N5");
    ExpectNextListApplied(fs, In(u"s", u"5"), In(u"d", u"a"));
  }
}

// A staged copy of a read-only source that replaces nothing is read-only
// too: it is applied as it is, and removed like any other when the list
// goes back.
TEST_F(ListTransactionTest, AReadOnlyStagedCopyIsAppliedOrRemovedLikeAnyOther) {
  for (const bool applied : {true, false}) {
    SCOPED_TRACE(applied ? "applied" : "gone back");
    MemoryFileSystem fs;
    fs.AddDirectory(kState);
    fs.AddFile(In(u"s", u"r"), "R1");
    fs.SetReadOnly(In(u"s", u"r"));
    fs.AddFile(In(u"d", u"a"), "A0");
    if (applied) fs.AddFile(In(u"s", u"1"), "N1");
    WriteList(fs, {In(u"s", u"r"), In(u"d", u"new"), In(u"s", u"1"), In(u"d", u"a")});
    const Snapshot before = Files(fs);
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    ASSERT_EQ(recorder.ends.size(), 1U);
    EXPECT_FALSE(fs.Has(kJournal));
    if (applied) {
      EXPECT_EQ(recorder.ends[0].end, ListEnd::kForward);
      EXPECT_EQ(fs.Content(In(u"d", u"new")), "R1");
      EXPECT_TRUE(fs.ReadOnly(In(u"d", u"new")));
      EXPECT_EQ(fs.Content(In(u"d", u"a")), "N1");
    } else {
      EXPECT_EQ(recorder.ends[0].end, ListEnd::kBack);
      EXPECT_EQ(Files(fs), before);
    }
  }
}

TEST_F(ListTransactionTest, AJobThatCannotBeStagedLeavesEveryTargetAsItWas) {
  MemoryFileSystem fs;
  AddList(fs);
  ASSERT_TRUE(fs.DeleteFile(In(u"s", u"4")));
  const Snapshot before = Files(fs);
  Recorder recorder;
  Run(fs, {kList}, &recorder);
  EXPECT_EQ(Files(fs), before);
  EXPECT_EQ(fs.Content(kResult), "OK\r\n");
  ASSERT_EQ(recorder.staged.size(), 4U);
  EXPECT_EQ(recorder.staged[3].report.outcome, CopyOutcome::kSourceUnusable);
  ASSERT_EQ(recorder.ends.size(), 1U);
  EXPECT_EQ(recorder.ends[0].end, ListEnd::kBack);
}

// A target someone else writes after the check before the seal, while the
// list is applied (their new file under a new target's name, or in place
// of an existing target's old file), is neither replaced nor removed as an
// old file: the list goes back, the targets swapped before it get their
// old files again, and theirs stays.
TEST_F(ListTransactionTest, ATargetWrittenByAnotherWhileTheListIsAppliedStaysTheirs) {
  // The targets in the order they are applied: d/a, then e/c (new), then
  // d/b (the first copy of it was dropped).
  for (const std::u16string& theirs : {In(u"e", u"c"), In(u"d", u"b")}) {
    for (const Route route : kRoutes) {
      SCOPED_TRACE(Utf16ToUtf8(theirs) + ", " + Label(route));
      MemoryFileSystem fs;
      Take(fs, route);
      AddList(fs);
      StepFiles files(fs);
      bool written = false;
      // The seal opens the journal to append its end line: the check is
      // past, no target has changed yet.
      files.before_step = [&](const std::string& step) {
        if (written || !step.starts_with("open-append ")) return;
        written = true;
        static_cast<void>(fs.DeleteFile(theirs));
        fs.AddFile(theirs, "theirs");
      };
      Recorder recorder;
      Run(files, {kList}, &recorder);
      ASSERT_TRUE(written);
      Snapshot expected = Old();
      expected[theirs] = "theirs";
      EXPECT_EQ(Files(fs), expected);
      ASSERT_EQ(recorder.ends.size(), 1U);
      EXPECT_EQ(recorder.ends[0].end, ListEnd::kBack);
      EXPECT_TRUE(recorder.ends[0].went_back);
    }
  }
}

// Names a staged copy would take, planted before the run by someone who may
// write the target's folder (a file, a link to another file), are neither
// followed, replaced nor removed: the copy takes another name.
TEST_F(ListTransactionTest, AStagedCopysNamePlantedInAdvanceIsLeftAlone) {
  MemoryFileSystem fs;
  AddList(fs);
  fs.AddFile(u"victim", "V");
  std::vector<std::u16string> planted;
  // The names the first tries of the first job would take (the keys come
  // from the counter: after the two indexes' seeds, the list's tag, 9, and
  // then a number for each try).
  for (uint32_t number = 10; number <= 15; ++number) {
    planted.push_back(StageNamesFor(In(u"d", u"a"), ListKey(9, number)).stage);
    if (number % 2 == 0) {
      fs.Alias(planted.back(), u"victim");
    } else {
      fs.AddFile(planted.back(), "planted");
    }
  }
  Run(fs, {kList}, nullptr);
  Snapshot expected = New();
  expected[u"victim"] = "V";
  for (const std::u16string& name : planted) {
    if (fs.IsLink(name)) continue;  // a link is no file of its own
    expected[name] = "planted";
  }
  EXPECT_EQ(Files(fs), expected);
  for (const std::u16string& name : planted) {
    EXPECT_TRUE(fs.Has(name) || fs.IsLink(name)) << Utf16ToUtf8(name);
  }
}

// The run's own journal and lock are never targets, under any name: swapped
// with a staged copy, the journal would be lost half way through the list
// (leaving it mixed), and the lock would let a second run in.
TEST_F(ListTransactionTest, TheRunsOwnJournalAndLockAreNeverTargets) {
  for (const std::u16string& own : {kJournal, kLock, In(u"d", u"to-journal")}) {
    SCOPED_TRACE(Utf16ToUtf8(own));
    MemoryFileSystem fs;
    AddList(fs);
    fs.AddFile(kLock, "");
    fs.Alias(In(u"d", u"to-journal"), kJournal);
    WriteList(fs, {In(u"s", u"1"), In(u"d", u"a"), In(u"s", u"2"), own});
    const Snapshot before = Files(fs);
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    EXPECT_EQ(Files(fs), before);
    EXPECT_FALSE(fs.Has(kJournal));
    ASSERT_EQ(recorder.staged.size(), 2U);
    EXPECT_EQ(recorder.staged[1].report.outcome, CopyOutcome::kTargetUnusable);
    EXPECT_EQ(recorder.staged[1].report.error, std::errc::device_or_resource_busy);
    ASSERT_EQ(recorder.ends.size(), 1U);
    EXPECT_EQ(recorder.ends[0].end, ListEnd::kBack);
  }
}

// Nor is either the list's result file, under any name, with the setting
// on or off: "OK" written into the journal would make every later list
// refused as not this program's journal. It is busy, as such a target is,
// and the next list is applied.
TEST_F(ListTransactionTest, TheRunsOwnJournalAndLockAreNeverTheResultFile) {
  struct Results : Recorder {
    std::vector<std::error_code> errors;
    void OnResult(ResultPlace /*place*/, const std::u16string& /*name*/,
                  const std::error_code& error) override {
      errors.push_back(error);
    }
  };
  const std::u16string to_journal = In(u"d", u"to-journal"), to_lock = In(u"d", u"to-lock");
  for (const bool all_or_nothing : {true, false}) {
    for (const std::u16string& own : {kJournal, kLock, to_journal, to_lock}) {
      SCOPED_TRACE(testing::Message() << Utf16ToUtf8(own) << (all_or_nothing ? ", on" : ", off"));
      MemoryFileSystem fs;
      AddList(fs);
      fs.AddFile(kLock, "");
      fs.Alias(to_journal, kJournal);
      fs.Alias(to_lock, kLock);
      std::string text = Utf16ToUtf8(own) + "\r\n";
      for (const std::u16string& name : {In(u"s", u"1"), In(u"d", u"a")}) {
        text += Utf16ToUtf8(name) + "\r\n";
      }
      fs.AddFile(kList, text);
      safety.all_or_nothing = all_or_nothing;
      Results results;
      Run(fs, {kList}, &results);
      EXPECT_EQ(fs.Content(In(u"d", u"a")), "N1");
      EXPECT_FALSE(fs.Has(kJournal));
      EXPECT_EQ(fs.Content(kLock), "");
      ASSERT_EQ(results.errors.size(), 1U);
      EXPECT_EQ(results.errors[0], std::errc::device_or_resource_busy);

      safety.all_or_nothing = true;
      ExpectNextListApplied(fs, In(u"s", u"2"), In(u"d", u"b"));
      EXPECT_EQ(fs.Content(kResult), "OK\r\n");
    }
  }
}

// Each step fails in turn, on both routes: a failure before the last target
// changed leaves all old; after, all new; and where the run could not
// finish, the next run with work does.
TEST_F(ListTransactionTest, AFailureAtAnyStepLeavesAllOldOrAllNew) {
  const Snapshot old_files = Old();
  const Snapshot new_files = New();
  for (const Route route : kRoutes) {
    MemoryFileSystem counting;
    Take(counting, route);
    AddList(counting);
    const std::vector<std::string> steps = StepsOfARun(counting);
    ASSERT_EQ(Files(counting), new_files);
    int forward = 0;
    int back = 0;
    for (int step = 1; step <= std::ssize(steps); ++step) {
      SCOPED_TRACE(testing::Message() << Label(route) << ", step " << step << ": "
                                      << steps[static_cast<size_t>(step - 1)]);
      MemoryFileSystem fs;
      Take(fs, route);
      AddList(fs);
      StepFiles files(fs);
      files.fail_at = step;
      Run(files, {kList}, nullptr);
      // What the run left must hold even if the power goes now.
      fs.LosePower();
      if (fs.Has(kJournal)) {
        // Left for the next run with work, which finishes it.
        Recorder recorder;
        RunOtherWork(fs, &recorder);
        ASSERT_EQ(recorder.recoveries.size(), 1U);
        EXPECT_NE(recorder.recoveries[0].end, ListEnd::kRefused);
        ASSERT_TRUE(fs.DeleteFile(u"x"));
        ASSERT_TRUE(fs.DeleteFile(u"y"));
      }
      EXPECT_FALSE(fs.Has(kJournal));
      const Snapshot after = Files(fs);
      EXPECT_TRUE(after == old_files || after == new_files);
      (after == new_files ? forward : back) += 1;
    }
    EXPECT_GT(forward, 0);
    EXPECT_GT(back, 0);
  }
}

// The program stops at each step in turn, and the power goes too; the next
// run with work finishes the list one way or the other.
TEST_F(ListTransactionTest, AStopAtAnyStepIsFinishedByTheNextRun) {
  const Snapshot old_files = Old();
  const Snapshot new_files = New();
  for (const Route route : kRoutes) {
    MemoryFileSystem counting;
    Take(counting, route);
    AddList(counting);
    std::vector<std::string> steps = StepsOfARun(counting);
    int forward = 0;
    int back = 0;
    steps.emplace_back("none");  // a stop after the last step
    for (int step = 1; step <= std::ssize(steps); ++step) {
      SCOPED_TRACE(testing::Message() << Label(route) << ", step " << step << ": "
                                      << steps[static_cast<size_t>(step - 1)]);
      MemoryFileSystem fs;
      Take(fs, route);
      AddList(fs);
      RunStoppedAt(fs, step);
      // The staged copies were written without a sync each: once the
      // journal says the list is being applied, they must all be on disk,
      // or the power loss below empties a copy that recovery puts in place.
      if (fs.Has(kJournal) && ScanJournal(fs, kJournal).state == JournalState::kApplying) {
        EXPECT_EQ(fs.UnsyncedContent(), std::vector<std::u16string>());
      }
      fs.LosePower();
      Recorder recorder;
      RunOtherWork(fs, &recorder);
      ASSERT_TRUE(fs.DeleteFile(u"x"));
      ASSERT_TRUE(fs.DeleteFile(u"y"));
      for (const ListFinish& finish : recorder.recoveries) {
        EXPECT_TRUE(finish.end == ListEnd::kForward || finish.end == ListEnd::kBack);
      }
      EXPECT_FALSE(fs.Has(kJournal));
      const Snapshot after = Files(fs);
      EXPECT_TRUE(after == old_files || after == new_files);
      (after == new_files ? forward : back) += 1;
    }
    EXPECT_GT(forward, 0);
    EXPECT_GT(back, 0);
  }
}

// A list whose second job needs two new folders, n and n/m.
const std::u16string kNewTarget = In(In(u"n", u"m"), u"c");
void AddListWithNewFolders(MemoryFileSystem& fs) {
  fs.AddDirectory(kState);
  fs.AddFile(In(u"s", u"1"), "N1");
  fs.AddFile(In(u"s", u"2"), "N2");
  fs.AddFile(In(u"d", u"a"), "A0");
  std::string text = Utf16ToUtf8(kResult) + "\r\n";
  for (const std::u16string& name : {In(u"s", u"1"), In(u"d", u"a"), In(u"s", u"2"), kNewTarget}) {
    text += Utf16ToUtf8(name) + "\r\n";
  }
  fs.AddFile(kList, text);
}

TEST_F(ListTransactionTest, FoldersMadeForAListGoWhenItGoesBackAlsoAfterAStop) {
  options.missing_folders = MissingFolders::kCreate;
  {
    MemoryFileSystem fs;
    AddListWithNewFolders(fs);
    Run(fs, {kList}, nullptr);
    EXPECT_EQ(fs.Content(kNewTarget), "N2");
    EXPECT_EQ(fs.Content(In(u"d", u"a")), "N1");
  }
  {
    // The last job cannot be staged: the folders made for it go again,
    // but one that holds something else by then stays.
    MemoryFileSystem fs;
    AddListWithNewFolders(fs);
    fs.Fail(MemoryFileSystem::Op::kStage, In(u"s", u"2"));
    Run(fs, {kList}, nullptr);
    EXPECT_FALSE(fs.DirExists(u"n"));
    EXPECT_EQ(fs.Content(In(u"d", u"a")), "A0");
  }
  // Stopped at every step and finished by the next run: every folder made
  // is there with the list applied, and none is left when it went back.
  MemoryFileSystem counting;
  AddListWithNewFolders(counting);
  std::vector<std::string> steps = StepsOfARun(counting);
  ASSERT_NE(std::find(steps.begin(), steps.end(), "make-folder n"), steps.end());
  int forward = 0;
  int back = 0;
  for (int step = 1; step <= std::ssize(steps); ++step) {
    SCOPED_TRACE(testing::Message()
                 << "step " << step << ": " << steps[static_cast<size_t>(step - 1)]);
    MemoryFileSystem fs;
    AddListWithNewFolders(fs);
    StepFiles files(fs);
    files.fail_at = step;
    files.crash = true;
    Run(files, {kList}, nullptr);
    fs.LosePower();
    RunOtherWork(fs, nullptr);
    EXPECT_FALSE(fs.Has(kJournal));
    if (fs.Content(In(u"d", u"a")) == "N1") {
      EXPECT_EQ(fs.Content(kNewTarget), "N2");
      ++forward;
    } else {
      EXPECT_EQ(fs.Content(In(u"d", u"a")), "A0");
      EXPECT_FALSE(fs.DirExists(In(u"n", u"m")));
      EXPECT_FALSE(fs.DirExists(u"n"));
      ++back;
    }
  }
  EXPECT_GT(forward, 0);
  EXPECT_GT(back, 0);
}

TEST_F(ListTransactionTest, AnIdenticalTargetIsNotStagedYetTakesPartInTheList) {
  options.identical_targets = IdenticalTargets::kKeep;
  MemoryFileSystem fs;
  fs.AddDirectory(kState);
  fs.AddFile(In(u"s", u"1"), "N1");
  fs.AddFile(In(u"s", u"2"), "N2");
  fs.AddFile(In(u"d", u"a"), "N1");  // identical already
  fs.AddFile(In(u"d", u"b"), "B0");
  WriteList(fs, {In(u"s", u"1"), In(u"d", u"a"), In(u"s", u"2"), In(u"d", u"b")});
  Recorder recorder;
  Run(fs, {kList}, &recorder);
  ASSERT_EQ(recorder.staged.size(), 2u);
  EXPECT_EQ(recorder.staged[0].report.outcome, CopyOutcome::kUnchanged);
  EXPECT_EQ(recorder.staged[1].report.outcome, CopyOutcome::kPending);
  EXPECT_EQ(fs.Content(In(u"d", u"b")), "N2");
  const auto& log = fs.Log();
  // Settled once, by its full name (the fake's spelling of it may differ).
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.starts_with("settle ") &&
                                   line.ends_with(Utf16ToUtf8(In(u"d", u"a")));
                          }),
            1);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("stage-copy"); }),
            1);
}

TEST_F(ListTransactionTest, RecoveryGoesForwardOrBackAsTheJournalSays) {
  // The first step at which a stop finds the applying mark on disk: no
  // target has changed yet.
  const int mark = FirstStopWhere([](MemoryFileSystem& trial) {
    return trial.Has(kJournal) && ScanJournal(trial, kJournal).state == JournalState::kApplying;
  });
  ASSERT_GT(mark, 0);

  Snapshot changed = Old();
  changed[In(u"d", u"a")] = "Z";
  struct Case {
    const char* what;
    int stop;  // the step the first run stops at
    bool replace_a_target;
    bool torn_mark;  // the journal ends in a mark the program stopped writing
    ListEnd end;
    Snapshot after;
  };
  const Case cases[] = {
      {"applying", mark, false, false, ListEnd::kForward, New()},
      // Stopped just before the journal's name was put on disk.
      {"sealed, not applying", mark - 3, false, false, ListEnd::kBack, Old()},
      // Someone else's file took a target's name meanwhile: it stays.
      {"a target changed since", mark, true, false, ListEnd::kBack, changed},
      // Going back adds no mark to the line cut short.
      {"a target changed since, a mark torn", mark, true, true, ListEnd::kBack, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    AddList(fs);
    RunStoppedAt(fs, c.stop);
    if (c.replace_a_target) fs.AddFile(In(u"d", u"a"), "Z");
    if (c.torn_mark) fs.AddFile(kJournal, fs.Content(kJournal) + "aband");
    Recorder recorder;
    RunOtherWork(fs, &recorder);
    ASSERT_EQ(recorder.recoveries.size(), 1U);
    EXPECT_EQ(recorder.recoveries[0].end, c.end);
    EXPECT_EQ(fs.Content(u"y"), "x");  // then the run's own work
    ASSERT_TRUE(fs.DeleteFile(u"x"));
    ASSERT_TRUE(fs.DeleteFile(u"y"));
    EXPECT_EQ(Files(fs), c.after);
  }
}

// A list that went forward part way and then could go neither way is not
// reported as a journal left as it was: the next run takes it forward.
TEST_F(ListTransactionTest, AListStuckPartWayForwardIsFinishedByTheNextRun) {
  const int changed =
      FirstStopWhere([](MemoryFileSystem& trial) { return trial.Content(In(u"d", u"a")) == "N1"; });
  ASSERT_GT(changed, 0);
  MemoryFileSystem fs;
  AddList(fs);
  RunStoppedAt(fs, changed);
  // Someone removed the first target's old file, set aside beside it: that
  // target can no longer go back.
  for (const std::u16string& name : fs.FileNames()) {
    if (name.starts_with(In(u"d", u".fp-")) && fs.Content(name) == "A0") {
      ASSERT_TRUE(fs.DeleteFile(name));
    }
  }
  // A later target is busy once, after the new target was placed.
  fs.SetExchangeSupported(false);
  fs.HoldInUse(In(u"d", u"b"), 1);

  const ListFinish first = JournalFinisher(fs, kJournal).Recover();
  EXPECT_EQ(first.end, ListEnd::kFailed);
  EXPECT_EQ(first.name, In(u"d", u"b"));
  EXPECT_EQ(fs.Content(In(u"e", u"c")), "N1");
  EXPECT_TRUE(fs.Has(kJournal));

  EXPECT_EQ(JournalFinisher(fs, kJournal).Recover().end, ListEnd::kForward);
  EXPECT_EQ(Files(fs), New());
}

// What a remount, a removed folder or a later save does to the files of a
// list a run left: recovery still finds each file by what a remount keeps
// (its number, not the device's), finishes a journal whose folder is gone
// and one whose target was replaced since the list had replaced it (that
// file stays), and refuses one whose files match nothing it recorded
// rather than report a rollback that did not happen.
TEST_F(ListTransactionTest, RecoveryFinishesWhatARemountOrALaterChangeLeaves) {
  const auto has_stage = [](MemoryFileSystem& trial) {
    return trial.Has(kJournal) && trial.Content(kJournal).find("\nstaged 1 ") != std::string::npos;
  };
  const int staging = FirstStopWhere(has_stage);
  const int mark = FirstStopWhere([](MemoryFileSystem& trial) {
    return trial.Has(kJournal) && ScanJournal(trial, kJournal).state == JournalState::kApplying;
  });
  const int changed =
      FirstStopWhere([](MemoryFileSystem& trial) { return trial.Content(In(u"d", u"a")) == "N1"; });
  const int all_new = FirstStopWhere([](MemoryFileSystem& trial) {
    return trial.Has(kJournal) && trial.Content(In(u"d", u"a")) == "N1" &&
           trial.Content(In(u"d", u"b")) == "N4" && trial.Content(In(u"e", u"c")) == "N1";
  });
  ASSERT_GT(staging, 0);
  ASSERT_GT(mark, staging);
  ASSERT_GT(changed, mark);
  ASSERT_GT(all_new, changed);
  const auto save = [](MemoryFileSystem& fs) {
    // The updated program saves its file: a new one renamed over it.
    fs.AddFile(In(u"d", u"a.save"), "Z");
    ASSERT_TRUE(fs.RenameFile(In(u"d", u"a.save"), In(u"d", u"a")));
  };
  Snapshot saved = New();
  saved[In(u"d", u"a")] = "Z";
  struct Case {
    const char* what;
    int stop;
    std::function<void(MemoryFileSystem&)> change;
    ListEnd end;
    JournalProblem problem;
    Snapshot after;  // empty: as it was before the run
  };
  const Case cases[] = {
      {"another device number while staging", staging,
       [](MemoryFileSystem& fs) { fs.Remount(MemoryFileSystem::FileNumbers::kKept); },
       ListEnd::kBack, JournalProblem::kNone, Old()},
      {"another device number once a target was new", changed,
       [](MemoryFileSystem& fs) { fs.Remount(MemoryFileSystem::FileNumbers::kKept); },
       ListEnd::kForward, JournalProblem::kNone, New()},
      {"every file numbered anew once a target was new",
       changed,
       [](MemoryFileSystem& fs) { fs.Remount(MemoryFileSystem::FileNumbers::kRenumbered); },
       ListEnd::kRefused,
       JournalProblem::kUnknownFiles,
       {}},
      {"a target's folder removed, everything staged", mark - 3,
       [](MemoryFileSystem& fs) { fs.RemoveFolder(u"e"); }, ListEnd::kBack, JournalProblem::kNone,
       Old()},
      {"a target's folder removed while applying", changed,
       [](MemoryFileSystem& fs) { fs.RemoveFolder(u"e"); }, ListEnd::kBack, JournalProblem::kNone,
       Old()},
      {"a target saved anew once every target was new", all_new, save, ListEnd::kForward,
       JournalProblem::kNone, saved},
      {"a target replaced by someone else after the list changed it", changed, save,
       ListEnd::kForward, JournalProblem::kNone, saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    AddList(fs);
    RunStoppedAt(fs, c.stop);
    ASSERT_TRUE(fs.Has(kJournal));
    c.change(fs);
    const Snapshot before = Files(fs);
    Recorder recorder;
    RunOtherWork(fs, &recorder);
    ASSERT_EQ(recorder.recoveries.size(), 1U);
    EXPECT_EQ(recorder.recoveries[0].end, c.end);
    EXPECT_EQ(recorder.recoveries[0].problem, c.problem);
    ASSERT_TRUE(fs.DeleteFile(u"x"));
    ASSERT_TRUE(fs.DeleteFile(u"y"));
    if (c.end == ListEnd::kRefused) {
      // Left for a person, with every file it names.
      EXPECT_EQ(Files(fs), before);
      continue;
    }
    // Nothing of the list is left: no journal, no staged copy, no old file.
    EXPECT_EQ(Files(fs), c.after);
  }
}

// A power cut while the list is staging can leave the journal's unsynced
// end zeroed, cut or holding stale bytes, even its header: no target was
// touched then, so the next run rolls back what the journal still names
// rather than refuse it for good.
TEST_F(ListTransactionTest, AJournalAPowerCutDamagedWhileStagingIsRolledBack) {
  // Stopped as the journal naming the first job is put on disk, before any
  // copy; and as the journal naming the first job in the second folder is,
  // with two copies staged in the first and only the first job's line on
  // disk.
  const int first_sync = FirstStopWhere([](MemoryFileSystem& trial) {
    return trial.Has(kJournal) && trial.Content(kJournal).find("\njob 0 ") != std::string::npos;
  });
  const int staging = FirstStopWhere([](MemoryFileSystem& trial) {
    return trial.Has(kJournal) && trial.Content(kJournal).find("\nstaged 1 ") != std::string::npos;
  });
  ASSERT_GT(first_sync, 0);
  ASSERT_GT(staging, first_sync);
  // The journal's first lines kept (on disk), and the rest as the cut left
  // it.
  const auto keep_first = [](const std::string& text, size_t lines, const std::string& rest) {
    size_t end = 0;
    for (size_t i = 0; i < lines; ++i) end = text.find('\n', end) + 1;
    std::string spoilt = text.substr(0, end) + rest;
    if (spoilt.size() < text.size()) spoilt.resize(text.size(), '\0');
    return spoilt;
  };
  struct Case {
    const char* what;
    int stop;
    std::function<std::string(const std::string&)> spoil;
  };
  const Case cases[] = {
      {"zeroed whole", first_sync,
       [](const std::string& text) { return std::string(text.size(), '\0'); }},
      {"zeroed after the first job's line", staging,
       [&](const std::string& text) { return keep_first(text, 2, ""); }},
      {"stale bytes after the first job's line, then lines", staging,
       [&](const std::string& text) {
         return keep_first(text, 2,
                           "\x13\x88job 1 new d/x d/.fp-1.new d/.fp-1.old *00000000\n" +
                               text.substr(text.find("\nstaged 0 ") + 1));
       }},
      {"cut after the first job's line", staging,
       [&](const std::string& text) {
         return keep_first(text, 2, "").substr(0, text.find("\nstaged 0 ") + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    AddList(fs);
    RunStoppedAt(fs, c.stop);
    fs.AddFile(kJournal, c.spoil(fs.Content(kJournal)));
    Recorder recorder;
    RunOtherWork(fs, &recorder);
    ASSERT_EQ(recorder.recoveries.size(), 1U);
    EXPECT_EQ(recorder.recoveries[0].end, ListEnd::kBack);
    EXPECT_TRUE(recorder.refusals.empty());
    EXPECT_FALSE(fs.Has(kJournal));
    ASSERT_TRUE(fs.DeleteFile(u"x"));
    ASSERT_TRUE(fs.DeleteFile(u"y"));
    // Every target as it was, and no staged copy left, named or not.
    EXPECT_EQ(Files(fs), Old());
  }
}

// A journal that cannot be trusted is left as it is, with every file it
// names, and no new list is applied over it.
TEST_F(ListTransactionTest, AJournalThatCannotBeTrustedIsLeftForAPerson) {
  // A journal of the list stopped just after its first target changed.
  const int changed =
      FirstStopWhere([](MemoryFileSystem& trial) { return trial.Content(In(u"d", u"a")) == "N1"; });
  ASSERT_GT(changed, 0);

  const auto journal_lines = [&](MemoryFileSystem& fs) {
    std::vector<std::string> lines;
    const std::string text = fs.Content(kJournal);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start + 1));
      start = end + 1;
    }
    return lines;
  };
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> spoil;
  };
  const Case cases[] = {
      {"damaged",
       [&](MemoryFileSystem& fs) {
         std::string text = fs.Content(kJournal);
         text[text.size() / 2] ^= 0x01;
         fs.AddFile(kJournal, text);
       }},
      {"cut short after a target changed",
       [&](MemoryFileSystem& fs) {
         // Only the header and the first job's lines are left.
         const std::vector<std::string> lines = journal_lines(fs);
         fs.AddFile(kJournal, lines[0] + lines[1] + lines[2]);
       }},
      {"not a journal", [&](MemoryFileSystem& fs) { fs.AddFile(kJournal, "[COPY]\r\n"); }},
      {"naming a file outside its target's folder",
       [&](MemoryFileSystem& fs) {
         std::error_code error;
         auto writer = JournalWriter::Create(fs, kJournal, error);
         JournalEntry entry;
         entry.target = In(u"d", u"a");
         entry.stage = In(u"s", StageLeaf(1));
         entry.backup = StageNamesFor(In(u"s", u"a"), 1).backup;
         writer->AddJob(entry);
         writer->AddStaged(0, {1, 0, 1});
         ASSERT_TRUE(writer->Seal(1));
         ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    AddList(fs);
    RunStoppedAt(fs, changed);
    c.spoil(fs);
    const Snapshot before = Files(fs);
    Recorder recorder;
    fs.AddFile(u"x", "x");
    WriteList(fs, {u"x", u"z"});
    Run(fs, {kList}, &recorder);
    ASSERT_EQ(recorder.recoveries.size(), 1U);
    EXPECT_EQ(recorder.recoveries[0].end, ListEnd::kRefused);
    EXPECT_EQ(recorder.refusals,
              std::vector<CopyObserver::ListRefusal>{CopyObserver::ListRefusal::kJournalLeft});
    EXPECT_EQ(fs.Content(kResult), "OK\r\n");
    EXPECT_FALSE(fs.Has(u"z"));
    ASSERT_TRUE(fs.DeleteFile(u"x"));
    fs.AddFile(kList, before.at(kList));
    EXPECT_EQ(Files(fs), before);
  }
}

// A list that cannot be read to its end is not the list its writer meant:
// whether it cannot be opened or a read fails after some of its jobs were
// staged, nothing of it is applied, nothing staged is left, the refusal
// carries the reader's reason, and the result is written all the same.
TEST_F(ListTransactionTest, AListNotReadToItsEndIsRefusedWithTheReadersReason) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> spoil;
    std::errc reason;
    const char* result;  // the result file's content; without line 1 there is none
  };
  // Past the result line and the first job: the second job's names fail.
  const size_t into_second_job =
      Utf16ToUtf8(kResult + u"\r\n" + In(u"s", u"1") + u"\r\n" + In(u"d", u"a")).size() + 4;
  const Case cases[] = {
      {"the list cannot be opened",
       [](MemoryFileSystem& fs) { fs.Fail(MemoryFileSystem::Op::kRead, kList); },
       std::errc::permission_denied, ""},
      {"a read fails within the second job",
       [&](MemoryFileSystem& fs) { fs.FailReadsAfter(into_second_job, kList); },
       std::errc::io_error, "OK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    AddList(fs);
    const Snapshot before = Files(fs);
    c.spoil(fs);
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    ASSERT_EQ(recorder.refusals,
              std::vector<CopyObserver::ListRefusal>{CopyObserver::ListRefusal::kListUnreadable});
    EXPECT_EQ(recorder.refusal_errors[0], c.reason);
    EXPECT_EQ(fs.Content(kResult), c.result);
    EXPECT_EQ(Files(fs), before);
    EXPECT_FALSE(fs.Has(kJournal));
  }
}

TEST_F(ListTransactionTest, ARunWithNothingToDoTouchesNothing) {
  MemoryFileSystem fs;
  AddList(fs);
  RunStoppedAt(fs, 40);
  ASSERT_TRUE(fs.Has(kJournal));
  const Snapshot before = Files(fs);
  const size_t logged = fs.Log().size();
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{}, std::vector<std::u16string>{kList, u"a", u"b"}}) {
    Run(fs, args, nullptr);
  }
  EXPECT_EQ(fs.Log().size(), logged);
  EXPECT_EQ(Files(fs), before);
}

// Another run holds the lock: this one waits within its budget, then
// applies nothing (or, when the lock comes free in time, goes on).
TEST_F(ListTransactionTest, ALockHeldByAnotherRunIsWaitedForWithinTheBudget) {
  for (const bool released : {false, true}) {
    MemoryFileSystem fs;
    AddList(fs);
    fs.HoldLock(kLock);
    sleeper.pauses.clear();
    sleeper.on_pause = [&] {
      if (released && sleeper.pauses.size() == 3) fs.ReleaseLock(kLock);
    };
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    EXPECT_EQ(fs.Content(kResult), "OK\r\n");
    if (released) {
      EXPECT_EQ(sleeper.pauses.size(), 3U);
      EXPECT_EQ(Files(fs), New());
    } else {
      EXPECT_LE(sleeper.Paused(), std::chrono::milliseconds(100));
      EXPECT_EQ(recorder.lock_failures, std::vector<std::u16string>{kLock});
      EXPECT_EQ(recorder.refusals,
                std::vector<CopyObserver::ListRefusal>{CopyObserver::ListRefusal::kLockBusy});
      EXPECT_EQ(Files(fs), Old());
    }
  }
  // A single-file replace has no list to apply: with no journal to finish
  // it neither takes the lock nor waits for it.
  MemoryFileSystem fs;
  AddList(fs);
  fs.HoldLock(kLock);
  sleeper.pauses.clear();
  Run(fs, {In(u"s", u"1"), In(u"d", u"a")}, nullptr);
  EXPECT_TRUE(sleeper.pauses.empty());
  EXPECT_EQ(fs.Content(In(u"d", u"a")), "N1");
}

// Where other users may change the journal's folder, a link planted at the
// journal's or the lock's name would take this run's writes, and a journal
// found there may be forged: no list is applied, a journal found is left
// and reported, and nothing there is written. A single-file replace still
// goes ahead.
TEST_F(ListTransactionTest, NothingIsAppliedOrRecoveredInAFolderOthersMayChange) {
  for (const bool journal_left : {false, true}) {
    SCOPED_TRACE(journal_left ? "an earlier run's journal there" : "no journal there");
    MemoryFileSystem fs;
    AddList(fs);
    if (journal_left) {
      StepFiles files(fs);
      files.fail_at = 40;
      files.crash = true;
      Run(files, {kList}, nullptr);
      ASSERT_TRUE(fs.Has(kJournal));
    }
    fs.ShareFolder(kState);
    const Snapshot before = Files(fs);
    const bool had_lock = fs.Has(kLock);
    Recorder recorder;
    Run(fs, {kList}, &recorder);
    EXPECT_EQ(fs.Content(kResult), "OK\r\n");
    EXPECT_EQ(recorder.refusals,
              std::vector<CopyObserver::ListRefusal>{CopyObserver::ListRefusal::kSharedFolder});
    EXPECT_TRUE(recorder.ends.empty());
    EXPECT_EQ(fs.Has(kLock), had_lock);
    EXPECT_EQ(Files(fs), before);
    ASSERT_EQ(recorder.recoveries.size(), journal_left ? 1U : 0U);
    if (journal_left) {
      EXPECT_EQ(recorder.recoveries[0].end, ListEnd::kRefused);
      EXPECT_EQ(recorder.recoveries[0].problem, JournalProblem::kSharedFolder);
      EXPECT_EQ(recorder.recoveries[0].error, std::errc::permission_denied);
    }
    Recorder single;
    Run(fs, {In(u"s", u"1"), In(u"e", u"single")}, &single);
    EXPECT_EQ(fs.Content(In(u"e", u"single")), "N1");
    EXPECT_EQ(single.recoveries.size(), journal_left ? 1U : 0U);
    EXPECT_EQ(fs.Has(kJournal), journal_left);
  }
}

// With the setting off a run does what it always did: it only looks for an
// earlier run's journal, and finishes one it finds.
TEST_F(ListTransactionTest, WithTheSettingOffOnlyAJournalFoundIsFinished) {
  safety.all_or_nothing = false;
  MemoryFileSystem plain;
  AddList(plain);
  CopyDriver(plain).Run({kList});
  MemoryFileSystem fs;
  AddList(fs);
  Run(fs, {kList}, nullptr);
  EXPECT_EQ(fs.Log(), plain.Log());
  EXPECT_FALSE(fs.Has(kLock));

  MemoryFileSystem stopped;
  AddList(stopped);
  safety.all_or_nothing = true;
  RunStoppedAt(stopped, 40);
  ASSERT_TRUE(stopped.Has(kJournal));
  safety.all_or_nothing = false;
  Recorder recorder;
  RunOtherWork(stopped, &recorder);
  ASSERT_EQ(recorder.recoveries.size(), 1U);
  EXPECT_FALSE(stopped.Has(kJournal));
}

}  // namespace
}  // namespace fp
