// Tests of the POSIX copy engine where the file system is not kind.

// The POSIX copy engine where the file system is not kind: files with
// holes, full disks, few descriptors, failed syncs, folders renamed under a
// batch, the in-place fallback (ordered after the waiting copies, never
// cutting the old target short of space, never writing into the job list
// being read), and what an existing target keeps of its owner and
// permissions.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/posix/copy_engine.h"
#include "tests/support/forked_child_posix.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

constexpr uid_t kNobody = 65534;

std::string Native(const std::u16string& name) { return Utf16ToUtf8(name); }

struct stat StatOf(const std::u16string& name) {
  struct stat st = {};
  EXPECT_EQ(::stat(Native(name).c_str(), &st), 0) << Native(name);
  return st;
}

// Makes the calling process an ordinary user (nobody) when it is root.
bool BecomeOrdinaryUser() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// From now on, every syncfs of the calling process fails with EIO, as one
// does when the disk reports a write error.
bool FailEverySyncfs() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_syncfs, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A small tmpfs mounted on a folder for as long as the object lives; where
// this process may not mount, ok() is false and the test skips.
class SmallDisk {
 public:
  SmallDisk(const std::u16string& folder, const char* size) : path_(Native(folder)) {
    const std::string options = std::string("size=") + size + ",mode=0777";
    mounted_ = ::mkdir(path_.c_str(), 0777) == 0 &&
               ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The names in a folder, sorted.
std::vector<std::u16string> Names(const std::u16string& folder) {
  std::vector<std::u16string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Native(folder))) {
    names.push_back(Utf8ToUtf16(entry.path().filename().string()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bytes(size_t size, char fill) { return std::string(size, fill); }

class CopyEnginePosix : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ordinary user run by the tests must reach the files.
    ASSERT_EQ(::chmod(Native(dir.Path()).c_str(), 0755), 0);
  }
  std::u16string At(std::u16string_view name) const { return dir / name; }
  void Chmod(std::u16string_view name, mode_t mode) {
    ASSERT_EQ(::chmod(Native(At(name)).c_str(), mode), 0) << Native(At(name));
  }
  // A folder the tests' ordinary user may not create files in (run as root,
  // the children become that user; run as that user, it is simply closed).
  void MakeClosedFolder(std::u16string_view name) {
    ASSERT_EQ(::mkdir(Native(At(name)).c_str(), 0555), 0);
  }

  test::TempDir dir;
};

// A file with holes: data at the start and in the middle, the rest holes,
// and a hole at the end that counts in its length.
TEST_F(CopyEnginePosix, AFileWithHolesKeepsThemAndItsLength) {
  constexpr off_t kLength = 8 << 20;
  {
    const int fd = ::open(Native(At(u"sparse")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, Bytes(4096, 'm').data(), 4096, 3 << 20), 4096);
    ASSERT_EQ(::ftruncate(fd, kLength), 0);
    ::close(fd);
  }
  if (StatOf(At(u"sparse")).st_blocks * 512 >= kLength) {
    GTEST_SKIP() << "this file system keeps no holes";
  }
  const std::string content = test::ReadFileBytes(At(u"sparse"));
  struct Case {
    const char* label;
    KernelFeatures features;
  };
  KernelFeatures no_range, no_link, no_clone;
  no_clone.clone = false;
  no_range.clone = no_range.copy_file_range = false;
  no_link.link_tmpfile = false;  // copied once more, into a named temporary
  const Case cases[] = {{"every route", {}},
                        {"copy_file_range", no_clone},
                        {"read/write", no_range},
                        {"relinked", no_link}};
  for (const Case& c : cases) {
    CopyRoutes routes;
    auto files = MakePosixFileSystem(c.features, &routes);
    ASSERT_TRUE(files->CopyFile(At(u"sparse"), At(u"single"))) << c.label;
    auto batch = files->BeginCopy(nullptr);
    batch->Add(At(u"sparse"), At(u"batched"));
    ASSERT_TRUE(batch->Finish()) << c.label;
    for (const char16_t* name : {u"single", u"batched"}) {
      const struct stat st = StatOf(At(name));
      EXPECT_EQ(st.st_size, kLength) << c.label;
      EXPECT_LE(st.st_blocks * 512, 1 << 20) << c.label << ": the holes were written out";
      EXPECT_EQ(test::ReadFileBytes(At(name)), content) << c.label;
    }
  }
}

// A list longer than a batch: each full batch is synced while the next one
// is written, and still the names appear in job order, a job is reported
// only once its name is there, and a job that reads or overwrites what a
// job of the batch being synced writes sees that job's copy. 160
// descriptors make batches of 24 copies: job 30 reads what job 20 wrote,
// and job 60 overwrites what job 50 wrote, each while that batch syncs.
TEST_F(CopyEnginePosix, BatchesSyncedWhileTheNextIsWrittenKeepTheJobOrder) {
  constexpr int kJobs = 150, kReads = 30, kOverwrites = 60;
  ASSERT_EQ(::mkdir(Native(At(u"out")).c_str(), 0755), 0);
  const auto out = [&](int i) { return At(u"out/" + Utf8ToUtf16(std::to_string(i))); };
  const auto src = [&](int i) { return At(u"src" + Utf8ToUtf16(std::to_string(i))); };
  std::vector<std::pair<std::u16string, std::u16string>> jobs;
  std::vector<std::string> expected(kJobs);  // by target: out(i)
  for (int i = 0; i < kJobs; ++i) {
    const std::string content = "copy of job " + std::to_string(i);
    if (i == kReads) {
      jobs.emplace_back(out(i - 10), out(i));
      expected[static_cast<size_t>(i)] = expected[static_cast<size_t>(i - 10)];
      continue;
    }
    test::WriteFileBytes(src(i), content);
    const int target = i == kOverwrites ? i - 10 : i;
    jobs.emplace_back(src(i), out(target));
    expected[static_cast<size_t>(target)] = content;
  }
  const auto exists = [](const std::u16string& name) {
    struct stat st;
    return ::stat(Native(name).c_str(), &st) == 0;
  };
  const int code = InChild([&] {
    const struct rlimit few = {160, 160};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
    size_t reported = 0;
    int fault = 0;
    auto batch = RealFileSystem().BeginCopy([&](size_t job, const CopyReport& report) {
      if (job != reported++ || report.outcome != CopyOutcome::kCopied) fault = 1;
      if (!exists(jobs[job].second)) fault = 2;
      // The new names that exist are those of the first jobs. (Looked at
      // from the last, as names may appear meanwhile.)
      bool seen = false;
      for (size_t k = jobs.size(); k-- > 0;) {
        if (k == kOverwrites) continue;
        if (exists(jobs[k].second)) {
          seen = true;
        } else if (seen) {
          fault = 3;
        }
      }
    });
    for (const auto& [source, target] : jobs) batch->Add(source, target);
    if (!batch->Finish()) return 4;
    return fault != 0 ? fault : reported == jobs.size() ? 0 : 5;
  });
  ASSERT_NE(code, 10);
  EXPECT_EQ(code, 0);
  for (int i = 0; i < kJobs; ++i) {
    if (i == kOverwrites) continue;
    EXPECT_EQ(test::ReadFileBytes(out(i)), expected[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(Names(At(u"out")).size(), static_cast<size_t>(kJobs - 1));
}

// The descriptors a batch holds fit the table the process has once its
// file system is made. A table that grew as the batch filled it would grow
// while the batch's sync (or a count of the list) runs on another thread,
// and each such growth waits for every processor to pass a quiescent state.
TEST_F(CopyEnginePosix, ABatchFitsTheDescriptorTableItsFileSystemMade) {
  constexpr int kJobs = 600;
  ASSERT_EQ(::mkdir(Native(At(u"out")).c_str(), 0755), 0);
  for (int i = 0; i < kJobs; ++i) {
    test::WriteFileBytes(At(u"src" + Utf8ToUtf16(std::to_string(i))), "job " + std::to_string(i));
  }
  // The table's size, as the system tells it.
  const auto table_size = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1L;
  };
  const int code = InChild([&] {
    // A limit that makes small batches, so a few hundred jobs fill two of
    // them; the child starts with a table no larger than its open
    // descriptors need.
    const struct rlimit few = {1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
    const long at_start = table_size();
    const std::unique_ptr<FileSystem> files = MakePosixFileSystem(KernelFeatures{}, nullptr);
    const long made = table_size();
    size_t copied = 0;
    auto batch = files->BeginCopy([&](size_t, const CopyReport& report) {
      if (report.outcome == CopyOutcome::kCopied) ++copied;
    });
    for (int i = 0; i < kJobs; ++i) {
      batch->Add(At(u"src" + Utf8ToUtf16(std::to_string(i))),
                 At(u"out/" + Utf8ToUtf16(std::to_string(i))));
    }
    if (!batch->Finish() || copied != kJobs) return 11;
    const long at_end = table_size();
    if (at_end <= at_start) return 20;  // the copies needed no more than there was
    return at_end == made ? 0 : 12;
  });
  if (code == 20) GTEST_SKIP() << "the child's first table held the copies";
  EXPECT_EQ(code, 0);
}

// A process started with fewer descriptors than a batch keeps waiting (an
// installer's sandbox may set a small hard limit): a job that finds none
// left commits the waiting copies, which gives theirs back, and tries again.
TEST_F(CopyEnginePosix, ABatchThatRunsOutOfDescriptorsCommitsAndTriesAgain) {
  constexpr int kJobs = 60;
  ASSERT_EQ(::mkdir(Native(At(u"out")).c_str(), 0755), 0);
  const auto src = [&](int i) { return At(u"src" + Utf8ToUtf16(std::to_string(i))); };
  const auto out = [&](int i) { return At(u"out/" + Utf8ToUtf16(std::to_string(i))); };
  for (int i = 0; i < kJobs; ++i) test::WriteFileBytes(src(i), "job " + std::to_string(i));
  const int code = InChild([&] {
    // A dozen descriptors beyond those the child holds already.
    rlim_t held = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++held;
    }
    const struct rlimit few = {held + 12, held + 12};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
    const std::unique_ptr<FileSystem> files = MakePosixFileSystem(KernelFeatures{}, nullptr);
    int fault = 0;
    auto batch = files->BeginCopy([&](size_t, const CopyReport& report) {
      if (report.outcome != CopyOutcome::kCopied && fault == 0) fault = 100 + report.error.value();
    });
    for (int i = 0; i < kJobs; ++i) batch->Add(src(i), out(i));
    if (!batch->Finish()) return 11;
    return fault;
  });
  EXPECT_EQ(code, 0) << "100 + the first failed job's error";
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(test::ReadFileBytes(out(i)), "job " + std::to_string(i)) << i;
  }
}

// A sync that fails means the copies it covers are not known to be on
// disk: their jobs fail with the system's reason, whether the sync was the
// one before the names were given (the targets stay old) or the last one,
// after them.
TEST_F(CopyEnginePosix, AFailedSyncFailsTheJobsItCovers) {
  test::WriteFileBytes(At(u"src"), "new");
  for (const bool after_names : {false, true}) {
    test::WriteFileBytes(At(u"a"), "old");
    test::WriteFileBytes(At(u"b"), "old");
    const int code = InChild([&] {
      std::vector<CopyReport> reports;
      auto batch = RealFileSystem().BeginCopy(
          [&](size_t, const CopyReport& report) { reports.push_back(report); });
      batch->Add(At(u"src"), At(u"a"));
      batch->Add(At(u"src"), At(u"b"));
      if (after_names) batch->Commit();
      if (!FailEverySyncfs()) return 10;
      const FileResult finished = batch->Finish();
      if (reports.size() != 2 || finished.error().value() != EIO) return 1;
      for (const CopyReport& report : reports) {
        if (report.outcome != CopyOutcome::kFailed || report.error.value() != EIO) return 2;
      }
      return 0;
    });
    ASSERT_NE(code, 10) << "no seccomp filter here";
    EXPECT_EQ(code, 0) << after_names;
    const std::string expected = after_names ? "new" : "old";
    EXPECT_EQ(test::ReadFileBytes(At(u"a")), expected);
    EXPECT_EQ(test::ReadFileBytes(At(u"b")), expected);
  }
}

// Four targets that fit one at a time on a nearly full disk fit in one
// batch too: the copies waiting when the disk is full are committed, which
// frees the old targets, and the job is tried once more.
TEST_F(CopyEnginePosix, ABatchOnANearlyFullDiskCommitsAndTriesAgain) {
  SmallDisk disk(At(u"disk"), "2m");
  if (!disk.ok()) GTEST_SKIP() << "may not mount a tmpfs here";
  std::vector<CopyReport> reports;
  auto batch = RealFileSystem().BeginCopy(
      [&](size_t, const CopyReport& report) { reports.push_back(report); });
  for (char c = 'a'; c < 'e'; ++c) {
    const std::u16string name(1, static_cast<char16_t>(c));
    test::WriteFileBytes(At(u"src-" + name), Bytes(300 << 10, c));
    test::WriteFileBytes(At(u"disk/" + name), Bytes(300 << 10, 'o'));
  }
  for (char c = 'a'; c < 'e'; ++c) {
    const std::u16string name(1, static_cast<char16_t>(c));
    batch->Add(At(u"src-" + name), At(u"disk/" + name));
  }
  EXPECT_TRUE(batch->Finish());
  ASSERT_EQ(reports.size(), 4u);
  for (char c = 'a'; c < 'e'; ++c) {
    const std::u16string name(1, static_cast<char16_t>(c));
    EXPECT_TRUE(reports[static_cast<size_t>(c - 'a')]) << reports[0].error.message();
    EXPECT_EQ(test::ReadFileBytes(At(u"disk/" + name)), Bytes(300 << 10, c));
  }
  EXPECT_EQ(Names(At(u"disk")), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
}

// A folder renamed, and another made under its name, while a batch runs:
// later jobs go where the name leads now, not into the renamed folder.
TEST_F(CopyEnginePosix, AFolderRenamedDuringABatchIsLookedUpAgain) {
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::mkdir(Native(At(u"d")).c_str(), 0755), 0);
  auto batch = RealFileSystem().BeginCopy(nullptr);
  batch->Add(At(u"src"), At(u"d/T1"));
  ASSERT_EQ(::rename(Native(At(u"d")).c_str(), Native(At(u"d.old")).c_str()), 0);
  ASSERT_EQ(::mkdir(Native(At(u"d")).c_str(), 0755), 0);
  batch->Add(At(u"src"), At(u"d/T2"));
  EXPECT_TRUE(batch->Finish());
  EXPECT_EQ(Names(At(u"d")), std::vector<std::u16string>{u"T2"});
  EXPECT_EQ(Names(At(u"d.old")), std::vector<std::u16string>{u"T1"});
}

// In place, where no file may be made beside the target: the space for the
// whole copy is taken before the old content is touched, so a copy that
// cannot fit fails with the old target whole; one that fits is written and
// cut to its length, longer or shorter than the old one.
TEST_F(CopyEnginePosix, InPlaceACopyThatCannotFitLeavesTheOldTargetWhole) {
  SmallDisk disk(At(u"disk"), "2m");
  if (!disk.ok()) GTEST_SKIP() << "may not mount a tmpfs here";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the disk and be another user";
  struct Case {
    size_t source, target;
    bool fits;
  };
  const Case cases[] = {{3 << 20, 500 << 10, false},
                        {1 << 20, 500 << 10, true},
                        {100 << 10, 500 << 10, true},
                        {0, 500 << 10, true}};
  for (const Case& c : cases) {
    const std::string old_content = Bytes(c.target, 'o');
    const std::string new_content = Bytes(c.source, 'n');
    test::WriteFileBytes(At(u"src"), new_content);
    ASSERT_EQ(::mkdir(Native(At(u"disk/closed")).c_str(), 0755), 0);
    test::WriteFileBytes(At(u"disk/closed/t"), old_content);
    Chmod(u"disk/closed/t", 0666);
    Chmod(u"disk/closed", 0555);
    for (const bool batched : {false, true}) {
      test::WriteFileBytes(At(u"disk/closed/t"), old_content);
      const int code = InChild([&] {
        if (!BecomeOrdinaryUser()) return 10;
        CopyReport report = RealFileSystem().CopyFile(At(u"src"), At(u"disk/closed/t"));
        if (batched) {
          auto batch = RealFileSystem().BeginCopy(
              [&](size_t, const CopyReport& settled) { report = settled; });
          batch->Add(At(u"src"), At(u"disk/closed/t"));
          batch->Finish();
        }
        if (!c.fits) return report.error.value() == ENOSPC ? 0 : 1;
        return report.outcome == CopyOutcome::kCopiedInPlace ? 0 : 2;
      });
      ASSERT_NE(code, 10);
      EXPECT_EQ(code, 0) << c.source << " onto " << c.target << (batched ? ", batched" : "");
      EXPECT_TRUE(test::ReadFileBytes(At(u"disk/closed/t")) == (c.fits ? new_content : old_content))
          << c.source << " onto " << c.target;
    }
    Chmod(u"disk/closed", 0755);
    ASSERT_EQ(::unlink(Native(At(u"disk/closed/t")).c_str()), 0);
    ASSERT_EQ(::rmdir(Native(At(u"disk/closed")).c_str()), 0);
  }
}

// An in-place job takes effect only after the copies waiting before it, so
// a kill can never keep a later job and lose an earlier one.
TEST_F(CopyEnginePosix, AnInPlaceJobWaitsForTheCopiesBeforeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::mkdir(Native(At(u"open")).c_str(), 0777), 0);
  Chmod(u"open", 0777);
  test::WriteFileBytes(At(u"open/first"), "old");
  MakeClosedFolder(u"closed");
  Chmod(u"closed", 0755);
  test::WriteFileBytes(At(u"closed/second"), "old");
  Chmod(u"closed/second", 0666);
  Chmod(u"closed", 0555);
  const int code = InChild([&] {
    if (!BecomeOrdinaryUser()) return 10;
    CopyReport second;
    auto batch = RealFileSystem().BeginCopy([&](size_t job, const CopyReport& report) {
      if (job == 1) second = report;
    });
    batch->Add(At(u"src"), At(u"open/first"));
    batch->Add(At(u"src"), At(u"closed/second"));
    // Both have taken effect before the batch ends.
    if (test::ReadFileBytes(At(u"open/first")) != "new") return 1;
    if (test::ReadFileBytes(At(u"closed/second")) != "new") return 2;
    batch->Finish();
    return second.outcome == CopyOutcome::kCopiedInPlace ? 0 : 3;
  });
  ASSERT_NE(code, 10);
  EXPECT_EQ(code, 0);
}

// The in-place fallback reports the step that failed: a target that is
// being run cannot be opened for writing (ETXTBSY), and a file this process
// is reading through the file system (the job list) is not written into,
// until it is closed.
TEST_F(CopyEnginePosix, InPlaceRefusalsCarryTheirOwnReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  test::WriteFileBytes(At(u"src"), "#!/bin/sh\n");
  MakeClosedFolder(u"closed");
  Chmod(u"closed", 0755);
  // A program that waits: a copy of sleep, running from the closed folder.
  test::WriteFileBytes(At(u"closed/prog"), test::ReadFileBytes(u"/bin/sleep"));
  Chmod(u"closed/prog", 0777);
  test::WriteFileBytes(At(u"closed/list"), "jobs\n");
  Chmod(u"closed/list", 0666);
  Chmod(u"closed", 0555);
  const std::string prog = Native(At(u"closed/prog"));
  const pid_t running = ::fork();
  if (running == 0) {
    ::execl(prog.c_str(), prog.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(running, 0);
  ::usleep(200 * 1000);  // until it runs: the copy then sees ETXTBSY
  if (::waitpid(running, nullptr, WNOHANG) != 0) {
    GTEST_SKIP() << "cannot run a program from the test folder (mounted noexec?)";
  }
  const int code = InChild([&] {
    if (!BecomeOrdinaryUser()) return 10;
    FileSystem& files = RealFileSystem();
    // A kernel that lets a running program be written copies it; one that
    // does not says so, rather than why no temporary could be made.
    const CopyReport running_program = files.CopyFile(At(u"src"), At(u"closed/prog"));
    if (!running_program && running_program.error.value() != ETXTBSY) return 1;
    auto list = files.OpenRead(At(u"closed/list"));
    if (!list) return 11;
    const CopyReport while_read = files.CopyFile(At(u"src"), At(u"closed/list"));
    if (while_read.outcome != CopyOutcome::kFailed || while_read.error.value() != EBUSY) return 2;
    list.reset();
    return files.CopyFile(At(u"src"), At(u"closed/list")).outcome == CopyOutcome::kCopiedInPlace
               ? 0
               : 3;
  });
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ASSERT_NE(code, 10);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileBytes(At(u"closed/list")), "#!/bin/sh\n");
}

// An access ACL as the system stores it: the owner rw, user 1234 r, the
// owning group nothing, mask r, others nothing.
std::string SmallAcl() {
  std::string acl;
  const auto put32 = [&acl](uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);  // version
  entry(0x01, 6, UINT32_MAX);
  entry(0x02, 4, 1234);
  entry(0x04, 0, UINT32_MAX);
  entry(0x10, 4, UINT32_MAX);
  entry(0x20, 0, UINT32_MAX);
  return acl;
}

// Run as root with umask 077: an existing target keeps its owner, group,
// permission bits and access ACL (never set-ID bits), and none of its other
// extended attributes; a new target is root's, with the source's bits.
TEST_F(CopyEnginePosix, AnExistingTargetKeepsItsOwnerAndPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  test::WriteFileBytes(At(u"src"), "new");
  Chmod(u"src", 0666);
  const std::string acl = SmallAcl();
  const mode_t old_mask = ::umask(077);
  for (const bool batched : {false, true}) {
    test::WriteFileBytes(At(u"user.cfg"), "old");
    const std::string target = Native(At(u"user.cfg"));
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(target.c_str(), 04640), 0);
    const bool has_acl =
        ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    ::setxattr(target.c_str(), "user.checksum", "old", 3, 0);
    ::unlink(Native(At(u"new.cfg")).c_str());
    if (batched) {
      auto batch = RealFileSystem().BeginCopy(nullptr);
      batch->Add(At(u"src"), At(u"user.cfg"));
      batch->Add(At(u"src"), At(u"new.cfg"));
      ASSERT_TRUE(batch->Finish());
    } else {
      ASSERT_TRUE(RealFileSystem().CopyFile(At(u"src"), At(u"user.cfg")));
      ASSERT_TRUE(RealFileSystem().CopyFile(At(u"src"), At(u"new.cfg")));
    }
    const struct stat kept = StatOf(At(u"user.cfg"));
    EXPECT_EQ(kept.st_uid, kNobody);
    EXPECT_EQ(kept.st_gid, kNobody);
    EXPECT_EQ(kept.st_mode & 07777, 0640u) << batched;
    char value[256];
    if (has_acl) {
      const ssize_t n = ::getxattr(target.c_str(), "system.posix_acl_access", value, sizeof value);
      EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), acl) << batched;
    }
    EXPECT_LT(::getxattr(target.c_str(), "user.checksum", value, sizeof value), 0);
    const struct stat fresh = StatOf(At(u"new.cfg"));
    EXPECT_EQ(fresh.st_uid, 0u);
    EXPECT_EQ(fresh.st_mode & 07777, 0666u) << batched;
    EXPECT_EQ(test::ReadFileBytes(At(u"user.cfg")), "new");
  }
  ::umask(old_mask);
}

// In a folder whose set-group-ID bit gives new files its group, an
// existing target of this process's own owner and group keeps them: the
// copy made there took the folder's group, so it must be given the
// target's although they are the process's own.
TEST_F(CopyEnginePosix, ATargetInASetGroupFolderKeepsItsOwnGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder another group";
  test::WriteFileBytes(At(u"src"), "new");
  ASSERT_EQ(::mkdir(Native(At(u"shared")).c_str(), 0775), 0);
  ASSERT_EQ(::chown(Native(At(u"shared")).c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(Native(At(u"shared")).c_str(), 02775), 0);
  for (const bool batched : {false, true}) {
    const std::u16string target = test::JoinPath(At(u"shared"), u"own.cfg");
    test::WriteFileBytes(target, "old");
    ASSERT_EQ(::chown(Native(target).c_str(), ::geteuid(), ::getegid()), 0);
    if (batched) {
      auto batch = RealFileSystem().BeginCopy(nullptr);
      batch->Add(At(u"src"), target);
      ASSERT_TRUE(batch->Finish());
    } else {
      ASSERT_TRUE(RealFileSystem().CopyFile(At(u"src"), target));
    }
    EXPECT_EQ(StatOf(target).st_gid, ::getegid()) << batched;
    EXPECT_EQ(test::ReadFileBytes(target), "new");
  }
}

}  // namespace
}  // namespace fp
