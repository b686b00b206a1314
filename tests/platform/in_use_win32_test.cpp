// Targets in use on Win32: which refusals go away by themselves, the real
// copy and replace waiting for a file another handle lets go of (in this
// process, at a pause the fake sleeper marks), and the removal of files
// earlier runs renamed aside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/in_use_wait.h"
#include "platform/win32/in_use.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace fp {

using win32::SystemError;
using win32::UniqueHandle;
using win32::W;

namespace {

using std::chrono::milliseconds;
using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(InUseWin32, OnlyRefusalsThatGoAwayByThemselvesAreWaitedFor) {
  test::TempDir dir;
  const std::u16string plain = dir / u"plain", read_only = dir / u"read-only",
                       hidden = dir / u"hidden", missing = dir / u"missing";
  WriteFileBytes(plain, "x");
  WriteFileBytes(read_only, "x");
  WriteFileBytes(hidden, "x");
  SetFileAttributesW(W(read_only), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(W(hidden), FILE_ATTRIBUTE_HIDDEN);
  struct Case {
    DWORD code;
    std::u16string target;
    bool goes_away;
  };
  const Case cases[] = {
      {ERROR_SHARING_VIOLATION, plain, true},
      {ERROR_LOCK_VIOLATION, plain, true},
      {ERROR_USER_MAPPED_FILE, plain, true},
      {ERROR_ACCESS_DENIED, plain, true},  // a virus scanner, a delete pending
      {ERROR_ACCESS_DENIED, read_only, false},
      {ERROR_ACCESS_DENIED, hidden, false},
      {ERROR_ACCESS_DENIED, missing, false},
      {ERROR_ACCESS_DENIED, dir.Path(), false},  // a folder
      {ERROR_PATH_NOT_FOUND, plain, false},
      {ERROR_FILE_NOT_FOUND, plain, false},
      {ERROR_DISK_FULL, plain, false},
      {ERROR_WRITE_PROTECT, plain, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GoesAwayByItself(SystemError(c.code), c.target), c.goes_away)
        << c.code << " " << std::string(c.target.begin(), c.target.end());
  }
  EXPECT_FALSE(GoesAwayByItself(std::make_error_code(std::errc::permission_denied), plain));
  SetFileAttributesW(W(read_only), FILE_ATTRIBUTE_NORMAL);
}

class InUseWin32Files : public ::testing::Test {
 protected:
  InUseWin32Files() {
    WriteFileBytes(dir / u"new", "new");
    WriteFileBytes(dir / u"target", "old");
  }
  ~InUseWin32Files() override { fs.WaitForTargetsInUse(nullptr); }

  // Holds the target without sharing until the given pause is over.
  void HoldUntilPause(size_t pause) {
    held.Reset(CreateFileW(W(dir / u"target"), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    sleeper.on_pause = [this, pause] {
      if (sleeper.pauses.size() == pause) held.Reset();
    };
  }

  test::TempDir dir;
  FileSystem& fs = RealFileSystem();
  test::FakeSleeper sleeper;
  UniqueHandle held;
};

TEST_F(InUseWin32Files, ACopyAndAReplaceTakeATargetLetGoDuringTheWait) {
  InUseWait wait(sleeper, milliseconds(10'000), false);
  fs.WaitForTargetsInUse(&wait);
  HoldUntilPause(3);
  EXPECT_TRUE(fs.CopyFile(dir / u"new", dir / u"target"));
  EXPECT_EQ(ReadFileBytes(dir / u"target"), "new");
  EXPECT_EQ(sleeper.pauses.size(), 3u);

  sleeper.pauses.clear();
  WriteFileBytes(dir / u"target.tmp", "newer");
  HoldUntilPause(2);
  EXPECT_TRUE(fs.ReplaceFile(dir / u"target.tmp", dir / u"target"));
  EXPECT_EQ(ReadFileBytes(dir / u"target"), "newer");
  EXPECT_EQ(sleeper.pauses.size(), 2u);
  // Nothing of the copy's own is left beside the target.
  EXPECT_EQ(dir.Names(), (std::vector<std::u16string>{u"new", u"target"}));
}

// The rename of a transaction waits as a replace does, and never renames
// the held file aside.
TEST_F(InUseWin32Files, ARenameTakesATargetLetGoDuringTheWait) {
  InUseWait wait(sleeper, milliseconds(10'000), true);
  fs.WaitForTargetsInUse(&wait);
  HoldUntilPause(2);
  EXPECT_TRUE(fs.RenameFile(dir / u"new", dir / u"target"));
  EXPECT_EQ(ReadFileBytes(dir / u"target"), "new");
  EXPECT_EQ(sleeper.pauses.size(), 2u);
  EXPECT_EQ(dir.Names(), (std::vector<std::u16string>{u"target"}));

  InUseWait none(sleeper, milliseconds(0), true);
  fs.WaitForTargetsInUse(&none);
  WriteFileBytes(dir / u"newer", "newer");
  HoldUntilPause(1);
  EXPECT_FALSE(fs.RenameFile(dir / u"newer", dir / u"target"));
  held.Reset();
  EXPECT_EQ(ReadFileBytes(dir / u"target"), "new");
  EXPECT_EQ(dir.Names(), (std::vector<std::u16string>{u"newer", u"target"}));
}

TEST_F(InUseWin32Files, WithoutABudgetATargetHeldFailsAtOnceAndStaysAsItWas) {
  InUseWait wait(sleeper, milliseconds(0), false);
  fs.WaitForTargetsInUse(&wait);
  HoldUntilPause(1);
  const CopyReport copied = fs.CopyFile(dir / u"new", dir / u"target");
  EXPECT_FALSE(copied);
  EXPECT_EQ(copied.error, SystemError(ERROR_SHARING_VIOLATION));
  WriteFileBytes(dir / u"target.tmp", "newer");
  EXPECT_FALSE(fs.ReplaceFile(dir / u"target.tmp", dir / u"target"));
  EXPECT_TRUE(sleeper.pauses.empty());
  held.Reset();
  EXPECT_EQ(ReadFileBytes(dir / u"target"), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::u16string>{u"new", u"target", u"target.tmp"}));
}

// When the target, renamed aside, can get its name back no more than the
// new copy can take it (someone took the name meanwhile, or the folder
// refuses), the old file must not stay under an aside name a later run
// deletes: it is kept where a person finds it, under a name no one had,
// and the record says where.
TEST_F(InUseWin32Files, AReplaceAsideThatCannotFinishKeepsTheOldFileFindable) {
  struct Moved : InUseListener {
    void OnMovedAside(const std::u16string&, const std::u16string& aside, AsideFate what,
                      const std::error_code& error) override {
      kept = aside;
      fate = what;
      reason = error;
    }
    std::u16string kept;
    AsideFate fate = AsideFate::kRemoved;
    std::error_code reason;
  };
  struct Case {
    const char* label;
    bool old_taken;  // someone else's file has the name target ".old"
    std::u16string kept;
  };
  const Case cases[] = {
      {"beside the target", false, u"target.old"},
      {"under the other name", true, u"target.fileplacer-old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const test::TempDir here;
    WriteFileBytes(here / u"new", "new");
    WriteFileBytes(here / u"target", "old");
    if (c.old_taken) WriteFileBytes(here / u"target.old", "theirs");
    Moved moved;
    InUseWait wait(sleeper, milliseconds(0), true, &moved);
    const std::u16string target = here / u"target";
    // Every rename onto the target fails, as when the name was taken.
    const auto rename = [&](const std::u16string& from, const std::u16string& to, DWORD flags) {
      if (to == target) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      return MoveFileExW(W(from), W(to), flags) != FALSE;
    };
    EXPECT_FALSE(win32::ReplaceAside(here / u"new", target, target, &wait, rename));
    EXPECT_EQ(ReadFileBytes(here / c.kept), "old");
    EXPECT_EQ(ReadFileBytes(here / u"new"), "new");
    if (c.old_taken) {
      EXPECT_EQ(ReadFileBytes(here / u"target.old"), "theirs");
    }
    EXPECT_EQ(moved.fate, AsideFate::kKept);
    EXPECT_EQ(moved.kept, here / c.kept);
    EXPECT_EQ(moved.reason, SystemError(ERROR_ACCESS_DENIED));
    // No later run's clean-up finds it.
    for (const std::u16string& name : here.Names()) EXPECT_FALSE(name.starts_with(u"~fp"));
  }
}

TEST_F(InUseWin32Files, AWriteIntoAFolderRemovesWhatEarlierRunsRenamedAside) {
  const std::u16string names[] = {u"~fp0123abcd.old", u"~fp89ABCDEF.OLD", u"~fp0123abcd.old.txt",
                                  u"~fp012.old", u"~fpzzzzzzzz.old"};
  for (const auto& name : names) WriteFileBytes(dir / name, "aside");
  fs.CopyFile(dir / u"new", dir / u"target");
  // Only the names this program makes go: "~fp", eight hex digits, ".old".
  EXPECT_EQ(dir.Names(), (std::vector<std::u16string>{u"new", u"target", u"~fp012.old",
                                                      u"~fp0123abcd.old.txt", u"~fpzzzzzzzz.old"}));
}

}  // namespace
}  // namespace fp
