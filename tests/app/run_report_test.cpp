// What the installer is told: the exit code, the status file and the job
// lines of a run, on fake services, with failed writes and copies that end
// unchanged or at a restart.
#include "app/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/program.h"
#include "base/unicode.h"
#include "common/text_profile_files.h"
#include "platform/file_system.h"
#include "platform/services.h"
#include "platform/shell_folders.h"
#include "platform/system_message.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_registry.h"
#include "tests/support/fake_shell_folders.h"
#include "tests/support/memory_file_system.h"

namespace fp {
namespace {

using Op = test::MemoryFileSystem::Op;

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder + PathDelimiters()[0] + name;
}

// A memory file system whose batches end the copies onto "*.same" as
// unchanged and those onto "*.boot" as waiting for a restart, as the copy
// paths that skip identical targets or replace at restart report them; and
// which remembers how much of the job lines each sync put on disk, and
// checks at each rename of the status that it says no more is done than
// the lines written show, and at each replace (which puts the status on
// disk) no more than the lines on disk show.
class ReportingFiles final : public test::MemoryFileSystem {
 public:
  std::u16string status;  // the status file's name
  std::u16string lines;   // the job lines' name
  size_t status_writes = 0;
  std::function<void()> on_finish;  // called as a batch is finished
  // Whether a SyncNames covers what was written into the folder's files (as
  // on POSIX); else each file is synced by itself (as on Windows).
  bool sync_covers_writes = false;
  size_t lines_syncs = 0;  // syncs of the job lines' file itself
  // What was on disk when the result file was made: the status and the
  // count of job lines.
  std::string status_at_result;
  size_t lines_at_result = 0;
  std::function<void()> on_begin_copy;  // called as a batch begins
  std::vector<std::string> statuses;    // the text of each status written, in order
  std::vector<std::string> violations;
  bool progress_heard = false;                // a copy had someone to tell its progress
  std::map<std::u16string, int> sizes_asked;  // how often each name's size was looked up

  std::unique_ptr<CopyBatch> BeginCopy(CopyReportSink sink) override {
    if (on_begin_copy) on_begin_copy();
    progress_heard = progress_heard || CopyProgressReceiver() != nullptr;
    auto targets = std::make_shared<std::vector<std::u16string>>();
    auto inner = MemoryFileSystem::BeginCopy([targets, sink](size_t job, const CopyReport& report) {
      CopyReport told = report;
      const std::u16string& target = (*targets)[job];
      if (report.ok() && target.ends_with(u".same")) told = {CopyOutcome::kUnchanged, {}};
      if (report.ok() && target.ends_with(u".boot")) told = {CopyOutcome::kAtRestart, {}};
      if (sink) sink(job, told);
    });
    return std::make_unique<Batch>(std::move(inner), targets, &on_finish);
  }

  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name,
                                            std::error_code& error) override {
    if (name == u"Work/res") {
      status_at_result = status_on_disk_;
      lines_at_result = synced_lines_;
    }
    return Watch(name, MemoryFileSystem::CreateWrite(name, error));
  }
  using MemoryFileSystem::CreateWrite;
  std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                          std::error_code& error) override {
    return Watch(name, MemoryFileSystem::CreateNew(name, error));
  }
  // The job lines' file is watched for what reaches the disk.
  std::unique_ptr<WritableFile> Watch(const std::u16string& name,
                                      std::unique_ptr<WritableFile> file) {
    if (!file || name != lines) return file;
    synced_lines_ = 0;
    written_lines_ = 0;
    return std::make_unique<Watched>(std::move(file), *this);
  }

  FileResult SizeOf(const std::u16string& name, uint64_t* size) override {
    ++sizes_asked[name];
    return MemoryFileSystem::SizeOf(name, size);
  }

  FileResult ReplaceFile(const std::u16string& source, const std::u16string& target) override {
    if (target != status) return MemoryFileSystem::ReplaceFile(source, target);
    Check(Content(source), synced_lines_);
    const std::string text = Content(source);
    const FileResult replaced = MemoryFileSystem::ReplaceFile(source, target);
    if (replaced) status_on_disk_ = text;
    return replaced;
  }
  bool SyncNamesCoversWrites() const override { return sync_covers_writes; }
  FileResult SyncNames(const std::u16string& name) override {
    const FileResult synced = MemoryFileSystem::SyncNames(name);
    if (synced && sync_covers_writes && name == status) {
      synced_lines_ = LineCount(Content(lines));
      status_on_disk_ = Content(status);
    }
    return synced;
  }
  FileResult RenameFile(const std::u16string& source, const std::u16string& target) override {
    if (target == status) Check(Content(source), written_lines_);
    return MemoryFileSystem::RenameFile(source, target);
  }

 private:
  class Batch final : public CopyBatch {
   public:
    Batch(std::unique_ptr<CopyBatch> inner, std::shared_ptr<std::vector<std::u16string>> targets,
          const std::function<void()>* on_finish)
        : inner_(std::move(inner)), targets_(std::move(targets)), on_finish_(on_finish) {}
    void Add(const std::u16string& source, const std::u16string& target) override {
      targets_->push_back(target);
      inner_->Add(source, target);
    }
    void Commit() override { inner_->Commit(); }
    FileResult Finish() override {
      if (*on_finish_) (*on_finish_)();
      return inner_->Finish();
    }

   private:
    std::unique_ptr<CopyBatch> inner_;
    std::shared_ptr<std::vector<std::u16string>> targets_;
    const std::function<void()>* on_finish_;
  };

  class Watched final : public WritableFile {
   public:
    Watched(std::unique_ptr<WritableFile> inner, ReportingFiles& files)
        : inner_(std::move(inner)), files_(files) {}
    bool Write(std::string_view data) override {
      if (!inner_->Write(data)) return false;
      files_.written_lines_ += LineCount(data);
      return true;
    }
    FileResult Sync() override {
      ++files_.lines_syncs;
      const FileResult synced = inner_->Sync();
      if (synced) files_.synced_lines_ = LineCount(files_.Content(files_.lines));
      return synced;
    }
    bool Close() override { return inner_->Close(); }
    std::error_code Error() const override { return inner_->Error(); }

   private:
    std::unique_ptr<WritableFile> inner_;
    ReportingFiles& files_;
  };

  static size_t LineCount(std::string_view text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  void Check(const std::string& text, size_t lines_there) {
    ++status_writes;
    statuses.push_back(text);
    if (!text.ends_with("\r\n") || text.find("ExitCode=") == std::string::npos) {
      violations.push_back("incomplete status: " + text);
    }
    const size_t at = text.find("Done=");
    const size_t done = at == std::string::npos ? 0 : std::stoul(text.substr(at + 5));
    // An all-or-nothing list's lines all come at its end; before that no
    // job is done.
    if (done > lines_there) {
      violations.push_back("Done=" + std::to_string(done) + " with " + std::to_string(lines_there) +
                           " lines there");
    }
  }

  size_t synced_lines_ = 0;
  // Counted as they are written, by whichever thread writes them.
  std::atomic<size_t> written_lines_{0};
  std::string status_on_disk_;
};

// "Setup.exe" in App with its settings beside it, a job list in Work, the
// local application-data folder Local; everything in memory.
struct Env {
  Env() {
    files.AddDirectory(u"App");
    files.AddDirectory(u"Local");
    files.AddDirectory(u"Work");
    shell.folders[csidl::kLocalAppData] = u"Local";
    services.files = &files;
    services.profiles = &profiles;
    services.shell_folders = &shell;
    services.registry = &registry;
    services.clock = &clock;
    services.sleeper = &sleeper;
    files.status = list + u".status";
    files.lines = list + u".jobs";
  }

  void Settings(const std::string& copy) {
    files.AddFile(Join(u"App", u"Setup.ini"), "[DEBUG]\r\nlog=1\r\n[COPY]\r\n" + copy);
  }

  // A list of the given jobs, each "source target".
  void List(const std::vector<std::pair<std::string, std::string>>& jobs,
            const std::string& end = "") {
    std::string text = "Work/res\r\n";
    for (const auto& [source, target] : jobs) {
      text.append(source).append("\r\n").append(target).append("\r\n");
    }
    files.AddFile(list, text + end);
  }

  int Run(const std::vector<std::u16string>& args) { return RunProgram(services, exe, args); }
  int RunList() { return Run({list}); }

  std::vector<std::string> JobLines() const {
    std::vector<std::string> out;
    const std::string text = files.Content(list + u".jobs");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }

  std::string Log() const { return files.Content(Join(u"App", u"Setup.log")); }

  static std::string Reason(std::errc error) {
    return JsonString(SystemMessageInEnglish(std::make_error_code(error)));
  }

  ReportingFiles files;
  TextProfileFiles profiles{files};
  test::FakeShellFolders shell;
  test::FakeRegistry registry;
  test::FakeClock clock;
  test::FakeSleeper sleeper;
  Services services;
  const std::u16string exe = Join(u"App", u"Setup.exe");
  const std::u16string list = u"Work/jobs.txt";
};

class RunReportTest : public ::testing::Test, protected Env {};

TEST_F(RunReportTest, EveryExitCodeOfAList) {
  struct Case {
    const char* label;
    std::string settings;
    std::function<void(Env&)> set_up;
    int code;
  };
  const auto two_jobs = [](Env& t) {
    t.files.AddFile(u"Work/a", "A");
    t.List({{"Work/a", "Work/x"}, {"Work/missing", "Work/y"}});
  };
  const Case cases[] = {
      {"without the setting a failed job gives 0", "", two_jobs, 0},
      {"without the setting a missing list gives 0", "", [](Env&) {}, 0},
      {"every job done", "ExitCodes=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         t.List({{"Work/a", "Work/x"}, {"Work/a", "Work/y"}});
       },
       0},
      {"an empty list", "ExitCodes=1\r\n", [](Env& t) { t.List({}); }, 0},
      {"some jobs failed", "ExitCodes=1\r\n", two_jobs, 1},
      {"the list is missing", "ExitCodes=1\r\n", [](Env&) {}, 3},
      {"the list cannot be opened", "ExitCodes=1\r\n",
       [](Env& t) {
         t.List({});
         t.files.Fail(Op::kRead, t.list);
       },
       3},
      {"the list is cut short by a read error", "ExitCodes=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         // Read errors after 100 bytes of any file: past the settings'
         // end, in the list's fifth job.
         t.List(std::vector<std::pair<std::string, std::string>>(10, {"Work/a", "Work/x"}));
         t.files.FailReadsAfter(100);
       },
       3},
      {"an all-or-nothing list applied", "ExitCodes=1\r\nAllOrNothing=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         t.List({{"Work/a", "Work/x"}});
       },
       0},
      {"an all-or-nothing list not applied", "ExitCodes=1\r\nAllOrNothing=1\r\n", two_jobs, 2},
      {"an all-or-nothing list cut short", "ExitCodes=1\r\nAllOrNothing=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         // Read errors after 100 bytes of any file: past the settings'
         // end, in the list's fifth job.
         t.List(std::vector<std::pair<std::string, std::string>>(10, {"Work/a", "Work/x"}));
         t.files.FailReadsAfter(100);
       },
       3},
      {"a copy left unchanged is done", "ExitCodes=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         t.List({{"Work/a", "Work/x.same"}});
       },
       0},
      {"a copy waiting for a restart", "ExitCodes=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         t.List({{"Work/a", "Work/x.boot"}, {"Work/a", "Work/y"}});
       },
       3010},
      {"a failure outweighs a restart", "ExitCodes=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/a", "A");
         t.List({{"Work/a", "Work/x.boot"}, {"Work/missing", "Work/y"}});
       },
       1},
  };
  for (const Case& c : cases) {
    Env t;
    t.Settings(c.settings);
    c.set_up(t);
    EXPECT_EQ(t.RunList(), c.code) << c.label << "\n" << t.Log();
  }
}

TEST_F(RunReportTest, EveryExitCodeOfTheSingleReplace) {
  struct Case {
    const char* label;
    std::string settings;
    std::function<void(Env&)> set_up;
    int code;
  };
  const auto source = [](Env& t) { t.files.AddFile(u"Work/new", "N"); };
  const Case cases[] = {
      {"replaced", "ExitCodes=1\r\n", source, 0},
      {"the source is missing", "ExitCodes=1\r\n", [](Env&) {}, 1},
      {"without the setting", "", [](Env&) {}, 0},
      {"source and target one file: nothing done", "ExitCodes=1\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/new", "N");
         t.files.Alias(u"Work/old", u"Work/new");
       },
       1},
      {"the target in use: the copy waits beside it", "ExitCodes=1\r\nWaitSeconds=0\r\n",
       [](Env& t) {
         t.files.AddFile(u"Work/new", "N");
         t.files.AddFile(u"Work/old", "O");
         t.files.HoldInUse(u"Work/old", 100);
       },
       1},
  };
  for (const Case& c : cases) {
    Env t;
    t.Settings(c.settings);
    c.set_up(t);
    EXPECT_EQ(t.Run({u"Work/new", u"Work/old"}), c.code) << c.label;
  }
  // No work, no code.
  Env t;
  t.Settings("ExitCodes=1\r\n");
  EXPECT_EQ(t.Run({}), 0);
}

// A running program's old file marked for removal at the next restart makes
// a finished run wait for one.
TEST(ExitCodeTally, AnOldFileRemovedAtRestartAsksForARestart) {
  ExitCodeTally tally;
  tally.OnJob({0, u"a", u"b", {CopyOutcome::kCopied, {}}});
  EXPECT_EQ(tally.Code(), ExitCode::kDone);
  tally.OnMovedAside(u"b", u"~fp00000001.old", AsideFate::kLeft, {});
  EXPECT_EQ(tally.Code(), ExitCode::kDone);
  tally.OnMovedAside(u"b", u"~fp00000002.old", AsideFate::kRemovedAtRestart, {});
  EXPECT_EQ(tally.Code(), ExitCode::kRestart);
  EXPECT_TRUE(tally.Restart());
}

TEST_F(RunReportTest, WithoutTheSettingNoReportIsWritten) {
  Settings("ExitCodes=1\r\n");
  files.AddFile(u"Work/a", "A");
  List({{"Work/a", "Work/x"}});
  RunList();
  EXPECT_FALSE(files.Has(list + u".status"));
  EXPECT_FALSE(files.Has(list + u".jobs"));
  EXPECT_EQ(files.Content(u"Work/res"), "OK\r\n");
  // Nobody hears of the copies either: they pay nothing for progress.
  EXPECT_FALSE(files.progress_heard);
}

// A key's number in a status text; -1 when it has none.
int64_t StatusValue(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + key.size() + 2));
}
bool Running(const std::string& text) { return text.find("State=running") != std::string::npos; }

// Bytes moves inside a large file while it copies: the copies tell their
// progress a chunk at a time, and the status is written from it at most
// once a second of the run's clock.
class StatusBytesTest : public RunReportTest {
 protected:
  StatusBytesTest() {
    Settings("Report=1\r\n");
    files.CopyInChunks(100);
  }

  // The Bytes of every status written, checking on the way that it never
  // goes back and, while the run works, never passes TotalBytes.
  std::vector<int64_t> BytesWritten() {
    std::vector<int64_t> bytes;
    for (const std::string& text : files.statuses) {
      const int64_t value = StatusValue(text, "Bytes");
      if (!bytes.empty()) {
        EXPECT_GE(value, bytes.back()) << "Bytes went back:\n" << text;
      }
      if (Running(text)) {
        EXPECT_LE(value, StatusValue(text, "TotalBytes")) << text;
      }
      bytes.push_back(value);
    }
    return bytes;
  }
};

TEST_F(StatusBytesTest, OneLargeJobIsToldWhileItCopies) {
  files.AddFile(u"Work/big", std::string(1000, 'b'));
  List({{"Work/big", "Work/x"}});
  // Each look at the clock takes 400 ms: a status every few chunks.
  sleeper.tick = std::chrono::milliseconds(400);
  RunList();
  const std::vector<int64_t> bytes = BytesWritten();
  size_t mid_copy = 0;
  for (const std::string& text : files.statuses) {
    if (!Running(text) || StatusValue(text, "Bytes") <= 0) continue;
    ++mid_copy;
    EXPECT_LT(StatusValue(text, "Bytes"), 1000) << text;
    EXPECT_EQ(StatusValue(text, "Done"), 0) << text;  // written, not yet durable
  }
  EXPECT_GE(mid_copy, 2u);
  // At most one status a second: ten chunks over four seconds of clock.
  EXPECT_LE(files.status_writes, 2u + 5u);
  EXPECT_EQ(bytes.back(), 1000);
  EXPECT_EQ(StatusValue(files.statuses.back(), "Done"), 1);
  EXPECT_EQ(files.Content(u"Work/x"), std::string(1000, 'b'));
  EXPECT_TRUE(files.violations.empty()) << files.violations.front();
}

TEST_F(StatusBytesTest, NoTimePassingNoStatusFromProgress) {
  files.AddFile(u"Work/big", std::string(1000, 'b'));
  List({{"Work/big", "Work/x"}});
  RunList();
  // The one when the list is found and the last: the clock stood still.
  ASSERT_EQ(files.status_writes, 2u);
  EXPECT_EQ(StatusValue(files.statuses.front(), "Bytes"), 0);
  EXPECT_EQ(StatusValue(files.statuses.back(), "Bytes"), 1000);
  EXPECT_TRUE(files.progress_heard);
}

// A job cut short counts once, as settled: the bar does not run ahead while
// the next job copies, and never goes back.
TEST_F(StatusBytesTest, AJobThatFailsPartWayIsNotCountedTwice) {
  files.AddFile(u"Work/big", std::string(1000, 'b'));
  files.AddFile(u"Work/next", std::string(1000, 'n'));
  files.FailCopiesAfter(600, u"Work/big");
  List({{"Work/big", "Work/x"}, {"Work/next", "Work/y"}});
  sleeper.tick = std::chrono::milliseconds(400);
  RunList();
  const std::vector<int64_t> bytes = BytesWritten();
  size_t during_next = 0;
  for (const std::string& text : files.statuses) {
    if (!Running(text) || StatusValue(text, "Done") != 1) continue;
    ++during_next;
    EXPECT_LT(StatusValue(text, "Bytes"), 2000) << text;
  }
  EXPECT_GE(during_next, 1u);
  EXPECT_EQ(bytes.back(), 2000);
  EXPECT_EQ(StatusValue(files.statuses.back(), "Failed"), 1);
  EXPECT_FALSE(files.Has(u"Work/x"));
  EXPECT_EQ(files.Content(u"Work/y"), std::string(1000, 'n'));
}

// The count on a second thread, over files of its own that hold what the
// run's files held at its start (so the fake needs no lock): each size
// look-up waits for a gate the test opens, and says whether it is under
// way.
class GatedFiles final : public test::MemoryFileSystem {
 public:
  FileResult SizeOf(const std::u16string& name, uint64_t* size) override {
    ++inside;
    if (!timed_out && gate.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      timed_out = true;
    }
    const FileResult result = MemoryFileSystem::SizeOf(name, size);
    --inside;
    return result;
  }

  std::promise<void> opener;
  std::shared_future<void> gate = opener.get_future().share();
  std::atomic<int> inside{0};
  std::atomic<bool> timed_out{false};
};

class CountBesideTest : public StatusBytesTest {
 protected:
  CountBesideTest() { services.files_beside_copies = &beside; }

  // Jobs of 100 bytes each from one source, onto new targets, the list and
  // source seen by the count too.
  void Jobs(int count) {
    files.AddFile(u"Work/a", std::string(100, 'a'));
    std::vector<std::pair<std::string, std::string>> jobs;
    jobs.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) jobs.emplace_back("Work/a", "Work/t" + std::to_string(i));
    List(jobs);
    beside.AddDirectory(u"Work");
    for (const std::u16string& name : {list, std::u16string(u"Work/a")}) {
      beside.AddFile(name, files.Content(name));
    }
  }

  GatedFiles beside;
};

// The copies run while the count waits; no status comes before the count
// is known, and every one after holds its full Jobs and TotalBytes.
TEST_F(CountBesideTest, TheCopiesDoNotWaitForTheCountNorAStatusForLess) {
  Jobs(20);
  files.on_finish = [this] { beside.opener.set_value(); };
  sleeper.tick = std::chrono::milliseconds(300);
  EXPECT_EQ(RunList(), 0);
  EXPECT_FALSE(beside.timed_out) << "the copies waited for the count";
  ASSERT_FALSE(files.statuses.empty());
  for (const std::string& text : files.statuses) {
    EXPECT_EQ(StatusValue(text, "Jobs"), 20) << text;
    EXPECT_EQ(StatusValue(text, "TotalBytes"), 2000) << text;
  }
  BytesWritten();
  EXPECT_EQ(StatusValue(files.statuses.back(), "Done"), 20);
  EXPECT_EQ(StatusValue(files.statuses.back(), "Bytes"), 2000);
  EXPECT_EQ(JobLines().size(), 20u);
  EXPECT_EQ(files.Content(u"Work/res"), "OK\r\n");
  EXPECT_TRUE(files.violations.empty()) << files.violations.front();
}

// A list run again under the same name: the last run's status (and what a
// killed run left beside it) is gone before this run's first copy, so a
// poller does not take the last run's "finished" for this one's while this
// one is counted.
TEST_F(CountBesideTest, TheLastRunsStatusIsGoneBeforeTheFirstCopy) {
  Jobs(20);
  const std::string last = "[Result]\r\nState=finished\r\nExitCode=0\r\n";
  files.AddFile(list + u".status", last);
  files.AddFile(list + u".status.tmp", last);
  bool left = true;
  bool first = true;
  files.on_begin_copy = [&] {
    if (!std::exchange(first, false)) return;
    left = files.Has(list + u".status") || files.Has(list + u".status.tmp");
    beside.opener.set_value();
  };
  EXPECT_EQ(RunList(), 0);
  EXPECT_FALSE(left) << "the last run's status was there as this run copied";
  EXPECT_EQ(StatusValue(files.Content(list + u".status"), "Done"), 20);
}

// A run cut short by a failure of its own still waits for the count's
// thread: nothing of it is left running once the run returns.
TEST_F(CountBesideTest, ARunCutShortEndsTheCount) {
  Settings("Report=1\r\nExitCodes=1\r\n");
  Jobs(50);
  files.on_begin_copy = [this] {
    beside.opener.set_value();
    throw std::runtime_error("cut short");
  };
  EXPECT_EQ(RunList(), static_cast<int>(ExitCode::kListUnreadable));
  EXPECT_EQ(beside.inside, 0);
  EXPECT_FALSE(beside.timed_out);
}

// A copied job counts what its copy told, with no second look at a file: a
// size is looked up once for each source before the first copy, and again
// only for a job that copied nothing of its own (failed, unchanged).
TEST_F(StatusBytesTest, OnlyJobsThatCopiedNothingLookAtASizeAsTheySettle) {
  files.AddFile(u"Work/big", std::string(1000, 'b'));
  files.AddFile(u"Work/small", "ss");
  files.AddFile(u"Work/cut", std::string(500, 'c'));
  files.FailCopiesAfter(200, u"Work/cut");
  List({{"Work/big", "Work/x"},
        {"Work/small", "Work/y"},
        {"Work/cut", "Work/z"},
        {"Work/small", "Work/w.same"}});
  sleeper.tick = std::chrono::milliseconds(400);
  RunList();
  const std::vector<int64_t> bytes = BytesWritten();
  EXPECT_EQ(bytes.back(), 1000 + 2 + 500 + 2);
  EXPECT_EQ(StatusValue(files.statuses.back(), "TotalBytes"), 1000 + 2 + 500 + 2);
  EXPECT_EQ(files.sizes_asked,
            (std::map<std::u16string, int>{
                {u"Work/big", 1}, {u"Work/small", 2}, {u"Work/cut", 2}, {u"Work/w.same", 1}}));
}

// An all-or-nothing list's staging moves the bar; a list that goes back
// holds it where it got to, and its end (every job final) fills it.
TEST_F(StatusBytesTest, AnAllOrNothingListStagedThenGoingBack) {
  Settings("Report=1\r\nAllOrNothing=1\r\n");
  files.AddFile(u"Work/big", std::string(1000, 'b'));
  files.AddFile(u"Work/bad", std::string(500, 'n'));
  files.AddFile(u"Work/x", "old");
  files.FailCopiesAfter(200, u"Work/bad");
  List({{"Work/big", "Work/x"}, {"Work/bad", "Work/y"}});
  sleeper.tick = std::chrono::milliseconds(400);
  RunList();
  const std::vector<int64_t> bytes = BytesWritten();
  size_t staging = 0;
  for (const std::string& text : files.statuses) {
    if (!Running(text) || StatusValue(text, "Bytes") <= 0) continue;
    ++staging;
    EXPECT_EQ(StatusValue(text, "Done"), 0) << text;
  }
  EXPECT_GE(staging, 2u);
  const std::string& last = files.statuses.back();
  EXPECT_NE(last.find("State=finished"), std::string::npos) << last;
  EXPECT_NE(last.find("Applied=none"), std::string::npos) << last;
  EXPECT_EQ(bytes.back(), 1500);
  EXPECT_EQ(files.Content(u"Work/x"), "old");
  EXPECT_FALSE(files.Has(u"Work/y"));
}

TEST_F(RunReportTest, AListWithFailuresIsReportedJobByJob) {
  Settings("Report=1\r\n");
  files.AddFile(u"Work/a", "AAAA");
  files.AddFile(u"Work/b", "BB");
  files.AddDirectory(u"Work/dir");
  List({{"Work/a", "Work/x"},
        {"Work/missing", "Work/y"},
        {"Work/b", "Work/x.same"},
        {"Work/b", "Work/dir"},
        {"Work/a", "Work/z.boot"}});
  EXPECT_EQ(RunList(), 0);  // the report does not change the exit code
  EXPECT_EQ(files.Content(list + u".status"),
            "[Progress]\r\nJobs=5\r\nDone=5\r\nFailed=2\r\nBytes=12\r\nTotalBytes=12\r\n"
            "[Result]\r\nState=finished\r\nApplied=some\r\nRestart=1\r\nExitCode=1\r\n");
  EXPECT_EQ(
      JobLines(),
      (std::vector<std::string>{
          R"({"job":1,"source":"Work/a","target":"Work/x","outcome":"copied"})",
          R"({"job":2,"source":"Work/missing","target":"Work/y","outcome":"failed","error":)" +
              std::to_string(static_cast<int>(std::errc::no_such_file_or_directory)) +
              R"(,"reason":)" + Reason(std::errc::no_such_file_or_directory) + "}",
          R"({"job":3,"source":"Work/b","target":"Work/x.same","outcome":"unchanged"})",
          R"({"job":4,"source":"Work/b","target":"Work/dir","outcome":"failed","error":)" +
              std::to_string(static_cast<int>(std::errc::is_a_directory)) + R"(,"reason":)" +
              Reason(std::errc::is_a_directory) + "}",
          R"({"job":5,"source":"Work/a","target":"Work/z.boot","outcome":"restart"})",
      }));
  EXPECT_EQ(files.Content(u"Work/res"), "OK\r\n");
  EXPECT_TRUE(files.violations.empty()) << files.violations.front();
  // Written beside and renamed, never in place; the last one before "OK".
  const auto& log = files.Log();
  const auto last_status =
      std::find(log.rbegin(), log.rend(),
                "replace " + Utf16ToUtf8(list) + ".status.tmp " + Utf16ToUtf8(list) + ".status");
  const auto result = std::find(log.rbegin(), log.rend(), "create Work/res");
  ASSERT_NE(last_status, log.rend());
  ASSERT_NE(result, log.rend());
  EXPECT_GT(last_status - log.rbegin(), result - log.rbegin());
  EXPECT_EQ(std::count(log.begin(), log.end(), "create " + Utf16ToUtf8(list) + ".status"), 0);
  EXPECT_FALSE(files.Has(list + u".status.tmp"));
}

// The last status and every job line are on disk before "OK", whether one
// sync of their file system puts both there (POSIX) or each file is synced
// by itself, its text before its name (Windows).
TEST(RunReport, TheLastStatusAndTheLinesAreOnDiskBeforeOk) {
  for (const bool covers : {false, true}) {
    SCOPED_TRACE(covers ? "one sync" : "each file by itself");
    Env env;
    env.files.sync_covers_writes = covers;
    env.Settings("Report=1\r\n");
    env.files.AddFile(u"Work/a", "AAAA");
    env.List({{"Work/a", "Work/x"}, {"Work/missing", "Work/y"}});
    env.RunList();
    EXPECT_EQ(env.files.Content(u"Work/res"), "OK\r\n");
    EXPECT_EQ(env.files.status_at_result, env.files.Content(env.list + u".status"));
    EXPECT_NE(env.files.status_at_result.find("Done=2\r\n"), std::string::npos);
    EXPECT_NE(env.files.status_at_result.find("State=finished"), std::string::npos);
    EXPECT_EQ(env.files.lines_at_result, 2u);
    // One sync does for both: the lines' file needs none of its own.
    EXPECT_EQ(env.files.lines_syncs, covers ? 0u : 1u);
    EXPECT_TRUE(env.files.violations.empty()) << env.files.violations.front();
  }
}

TEST_F(RunReportTest, TheStatusMovesWithTheJobsButNeverAheadOfTheLinesOnDisk) {
  Settings("Report=1\r\n");
  files.AddFile(u"Work/a", "A");
  std::vector<std::pair<std::string, std::string>> jobs;
  jobs.reserve(40);
  for (int i = 0; i < 40; ++i) jobs.emplace_back("Work/a", "Work/t" + std::to_string(i));
  List(jobs);
  // Each look at the clock takes 300 ms: a status about every fourth job.
  sleeper.tick = std::chrono::milliseconds(300);
  RunList();
  EXPECT_GT(files.status_writes, 5U);
  EXPECT_LT(files.status_writes, 40U);
  EXPECT_TRUE(files.violations.empty()) << files.violations.front();
  EXPECT_EQ(JobLines().size(), 40U);
}

// The last status is the one put on disk with a replace; when that fails,
// the status written before it stays.
TEST_F(RunReportTest, AStatusThatCannotBeReplacedKeepsTheOneBeforeAndTheRunGoesOn) {
  Settings("Report=1\r\nExitCodes=1\r\n");
  files.AddFile(u"Work/a", "A");
  List({{"Work/a", "Work/x"}});
  files.Fail(Op::kReplace, list + u".status");
  EXPECT_EQ(RunList(), 0);
  EXPECT_TRUE(Running(files.Content(list + u".status"))) << files.Content(list + u".status");
  EXPECT_FALSE(files.Has(list + u".status.tmp"));
  EXPECT_EQ(files.Content(u"Work/x"), "A");
  EXPECT_EQ(files.Content(u"Work/res"), "OK\r\n");
}

TEST_F(RunReportTest, AStatusThatCannotBeWrittenBesideLeavesNothingHalfWritten) {
  Settings("Report=1\r\n");
  files.AddFile(u"Work/a", "A");
  List({{"Work/a", "Work/x"}});
  files.Fail(Op::kWrite);  // every write: the status beside, the lines, "OK"
  RunList();
  EXPECT_FALSE(files.Has(list + u".status"));
  EXPECT_FALSE(files.Has(list + u".status.tmp"));
  EXPECT_EQ(files.Content(u"Work/x"), "A");
}

// The last run's job lines are not left to pass for this run's failures.
TEST_F(RunReportTest, AMissingListIsReportedFinishedAndUnreadable) {
  Settings("Report=1\r\n");
  files.AddFile(list + u".jobs", R"({"job":1,"outcome":"failed"})"
                                 "\n");
  RunList();
  EXPECT_EQ(files.Content(list + u".status"),
            "[Progress]\r\nJobs=0\r\nDone=0\r\nFailed=0\r\nBytes=0\r\nTotalBytes=0\r\n"
            "[Result]\r\nState=finished\r\nApplied=none\r\nRestart=0\r\nExitCode=3\r\n");
  EXPECT_TRUE(files.Has(list + u".jobs"));
  EXPECT_EQ(files.Content(list + u".jobs"), "");
}

// An all-or-nothing list that is not applied names every job that would
// fail, in the log and the report, not only the first.
TEST_F(RunReportTest, ARefusedAllOrNothingListNamesEveryJobThatWouldFail) {
  Settings("Report=1\r\nAllOrNothing=1\r\nExitCodes=1\r\n");
  const std::string no_folder = Utf16ToUtf8(Join(Join(u"Work", u"nofolder"), u"w"));
  files.AddFile(u"Work/a", "AAA");
  files.AddFile(u"Work/x", "old");
  List({{"Work/a", "Work/x"},
        {"Work/missing", "Work/y"},
        {"Work/a", "Work/y2"},
        {"Work/x2", "Work/z"},
        {"Work/a", no_folder}});
  EXPECT_EQ(RunList(), 2);
  EXPECT_EQ(files.Content(u"Work/x"), "old");
  EXPECT_FALSE(files.Has(u"Work/y2"));
  EXPECT_EQ(files.Content(list + u".status"),
            "[Progress]\r\nJobs=5\r\nDone=5\r\nFailed=3\r\nBytes=9\r\nTotalBytes=9\r\n"
            "[Result]\r\nState=finished\r\nApplied=none\r\nRestart=0\r\nExitCode=2\r\n");
  const std::vector<std::string> lines = JobLines();
  ASSERT_EQ(lines.size(), 5U);
  const char* const outcomes[] = {"not-applied", "failed", "not-applied", "failed", "failed"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NE(lines[i].find(std::string("\"outcome\":\"") + outcomes[i] + "\""), std::string::npos)
        << lines[i];
  }
  const std::string log = Log();
  for (const std::string& job :
       {std::string("Zadanie 2: \"Work/missing\""), std::string("Zadanie 4: \"Work/x2\""),
        "Zadanie 5: \"Work/a\" -> \"" + no_folder + "\": b"}) {
    EXPECT_NE(log.find(job), std::string::npos) << job << "\n" << log;
  }
  EXPECT_EQ(log.find("Zadanie 3: \"Work/a\" -> \"Work/y2\""), std::string::npos) << log;
  EXPECT_TRUE(files.violations.empty()) << files.violations.front();
}

// A job after the failure whose source an earlier job writes would not
// fail: it is not named.
TEST_F(RunReportTest, AJobReadingAnEarlierJobsTargetIsNotNamedAsFailing) {
  Settings("Report=1\r\nAllOrNothing=1\r\n");
  files.AddFile(u"Work/a", "A");
  List({{"Work/missing", "Work/y"}, {"Work/a", "Work/b"}, {"Work/b", "Work/c"}});
  RunList();
  EXPECT_NE(files.Content(list + u".status").find("Failed=1\r\n"), std::string::npos)
      << files.Content(list + u".status");
}

// One blank line too many at the end is no job of an all-or-nothing list:
// it does not sink the update, and the log says it was ignored.
TEST_F(RunReportTest, ABlankLastJobOfAnAllOrNothingListIsIgnored) {
  for (const std::string end : {"\r\n", "\r\n\r\n"}) {
    Env t;
    t.Settings("Report=1\r\nAllOrNothing=1\r\nExitCodes=1\r\n");
    t.files.AddFile(u"Work/a", "A");
    t.List({{"Work/a", "Work/x"}}, end);
    EXPECT_EQ(t.RunList(), 0);
    EXPECT_EQ(t.files.Content(u"Work/x"), "A");
    EXPECT_NE(t.files.Content(t.list + u".status").find("Jobs=1\r\nDone=1\r\nFailed=0\r\n"),
              std::string::npos);
    EXPECT_EQ(t.JobLines().size(), 1U);
    EXPECT_NE(t.Log().find("Zadanie 2: puste"), std::string::npos) << t.Log();
  }
  // Blank names before the end are a job, and fail as one.
  Env t;
  t.Settings("AllOrNothing=1\r\nExitCodes=1\r\n");
  t.files.AddFile(u"Work/a", "A");
  t.List({{"", ""}, {"Work/a", "Work/x"}});
  EXPECT_EQ(t.RunList(), 2);
  EXPECT_FALSE(t.files.Has(u"Work/x"));
}

TEST_F(RunReportTest, AnAppliedAllOrNothingListIsReportedAtItsEnd) {
  Settings("Report=1\r\nAllOrNothing=1\r\n");
  files.AddFile(u"Work/a", "AA");
  files.AddFile(u"Work/x", "old");
  List({{"Work/a", "Work/x"}, {"Work/a", "Work/y"}});
  RunList();
  EXPECT_EQ(files.Content(list + u".status"),
            "[Progress]\r\nJobs=2\r\nDone=2\r\nFailed=0\r\nBytes=4\r\nTotalBytes=4\r\n"
            "[Result]\r\nState=finished\r\nApplied=all\r\nRestart=0\r\nExitCode=0\r\n");
  EXPECT_EQ(JobLines(), (std::vector<std::string>{
                            R"({"job":1,"source":"Work/a","target":"Work/x","outcome":"copied"})",
                            R"({"job":2,"source":"Work/a","target":"Work/y","outcome":"copied"})",
                        }));
  EXPECT_TRUE(files.violations.empty()) << files.violations.front();
}

TEST(JobLines, AnyNameMakesAValidLine) {
  struct Case {
    std::u16string name;
    std::string json;
  };
  const Case cases[] = {
      {u"plain", R"("plain")"},
      {u"quote\" back\\slash /", R"("quote\" back\\slash /")"},
      {u"tab\t nl\n cr\r", R"("tab\t nl\n cr\r")"},
      {std::u16string(u"nul\0 bell\a del\x7F", 15), R"("nul\u0000 bell\u0007 del\u007f")"},
      {u"\u017C\u00F3\u0142\u0107.txt", "\"\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt\""},
      {u"\U0001D11E", "\"\xF0\x9D\x84\x9E\""},  // a pair: its UTF-8
      {u"x\U0001D11E\"\U0001D11E", "\"x\xF0\x9D\x84\x9E\\\"\xF0\x9D\x84\x9E\""},
      // Lone surrogates: a Windows name's, or a Linux byte that is not UTF-8.
      {u"a\xD800z", R"("a\ud800z")"},
      {u"a\xDCFF", R"("a\udcff")"},
      {u"\xDC00\xD800", R"("\udc00\ud800")"},
      {u"\u00E9\xD800\u00E9a",
       "\"\xC3\xA9\\ud800\xC3\xA9"
       "a\""},  // amid other letters
      {Utf8ToUtf16("bad\xFF\xC0"), R"("bad\udcff\udcc0")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.name), c.json) << c.json;
  EXPECT_EQ(JobLine(0, u"s", u"t", JobOutcome::kNotApplied, {}),
            "{\"job\":1,\"source\":\"s\",\"target\":\"t\",\"outcome\":\"not-applied\"}\n");
}

// Lines built on their own thread are the lines built by the caller, byte
// for byte and in job order, and the count of jobs written only grows to
// what was added; a file that fails still lets every job through.
TEST(BackgroundLines, WritesWhatTheCallerWouldAndCountsEveryJob) {
  const std::u16string names[] = {u"Work/a", u"", u"\u017C\u00F3\u0142\u0107 \"q\"", u"a\xD800z",
                                  std::u16string(300, u'x')};
  constexpr size_t kJobs = 3000;
  const auto add_all = [&](auto&& add) {
    for (size_t job = 0; job < kJobs; ++job) {
      const bool failed = job % 7 == 3;
      add(job, names[job % 5], names[(job + 2) % 5],
          failed ? JobOutcome::kFailed : JobOutcome::kCopied,
          failed ? std::make_error_code(std::errc::no_such_file_or_directory) : std::error_code());
    }
  };
  test::MemoryFileSystem files;
  files.AddDirectory(u"Work");
  JobLinesFile inline_lines(files, u"Work/inline.jobs");
  ASSERT_TRUE(inline_lines.Open());
  add_all([&](auto... job) { inline_lines.Add(job...); });
  ASSERT_TRUE(inline_lines.Close());

  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the file fails" : "the file works");
    const std::u16string name = fails ? u"Work/failing.jobs" : u"Work/threaded.jobs";
    if (fails) files.Fail(test::MemoryFileSystem::Op::kWrite, name);
    JobLinesFile lines(files, name);
    ASSERT_TRUE(lines.Open());
    BackgroundLines background(lines);
    uint64_t last = 0;
    size_t added = 0;
    add_all([&](auto... job) {
      background.Add(job...);
      ++added;
      if (added % 100 == 0) background.Hand();
      const BackgroundLines::Written written = background.Progress();
      EXPECT_GE(written.jobs, last);
      EXPECT_LE(written.jobs, added);
      last = written.jobs;
    });
    const BackgroundLines::Written written = background.Finish();
    EXPECT_EQ(written.jobs, kJobs);
    EXPECT_EQ(written.failed, (kJobs + 3) / 7);
    if (!fails) {
      EXPECT_EQ(files.Content(name), files.Content(u"Work/inline.jobs"));
    }
  }
}

// A thread that falls behind holds the caller back: while the lines' file
// does not take a write, the caller gets only so far, and once it does,
// every line is written.
TEST(BackgroundLines, WhatWaitsForTheThreadIsBounded) {
  class StuckFiles final : public test::MemoryFileSystem {
   public:
    std::unique_ptr<WritableFile> CreateNew(const std::u16string& name,
                                            std::error_code& error) override {
      auto file = MemoryFileSystem::CreateNew(name, error);
      return file ? std::make_unique<Stuck>(std::move(file), gate) : nullptr;
    }
    std::promise<void> opener;
    std::shared_future<void> gate = opener.get_future().share();

   private:
    class Stuck final : public WritableFile {
     public:
      Stuck(std::unique_ptr<WritableFile> inner, std::shared_future<void> gate)
          : inner_(std::move(inner)), gate_(std::move(gate)) {}
      bool Write(std::string_view data) override {
        gate_.wait();
        return inner_->Write(data);
      }
      FileResult Sync() override { return inner_->Sync(); }
      bool Close() override { return inner_->Close(); }
      std::error_code Error() const override { return inner_->Error(); }

     private:
      std::unique_ptr<WritableFile> inner_;
      std::shared_future<void> gate_;
    };
  };
  StuckFiles files;
  files.AddDirectory(u"Work");
  JobLinesFile lines(files, u"Work/list.jobs");
  ASSERT_TRUE(lines.Open());
  BackgroundLines background(lines);
  constexpr size_t kJobs = 100000;
  std::atomic<size_t> added{0};
  std::thread caller([&] {
    for (size_t job = 0; job < kJobs; ++job) {
      background.Add(job, u"Work/a", u"Work/b", JobOutcome::kCopied, {});
      ++added;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t stuck_at = added;
  files.opener.set_value();
  caller.join();
  EXPECT_LT(stuck_at, kJobs / 4) << "the names piled up while the thread was stuck";
  EXPECT_EQ(background.Finish().jobs, kJobs);
  const std::string text = files.Content(u"Work/list.jobs");
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), kJobs);
}

}  // namespace
}  // namespace fp
