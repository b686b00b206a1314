// End-to-end tests of targets in use on the Windows build.

// Targets in use on the Windows build, with real programs holding them: a
// file held without sharing that is let go within the wait budget or not,
// no waiting at all, and a running program's file replaced only when the
// settings allow it. Real time passes here, so the times are reported, and
// checked only against generous bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "common/file_helpers.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "tests/support/program_copy.h"
#include "tests/support/settings_folder_guard.h"
#include "tests/support/temp_dir.h"

namespace fp {

using win32::UniqueHandle;
using win32::W;

namespace {

using test::Exists;
using test::JoinPath;
using test::ReadFileBytes;
using test::WriteFileBytes;

// A program built beside this test.
std::u16string Beside(std::u16string_view program) {
  return std::u16string(SplitPath(ExecutablePath()).folder) + std::u16string(program) + u".exe";
}

// Starts program with args (each quoted), not waited for.
UniqueHandle Start(const std::u16string& program, const std::vector<std::u16string>& args) {
  std::u16string line = u"\"" + program + u"\"";
  for (const auto& arg : args) line += u" \"" + arg + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(W(program), W(line), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return {};
  }
  CloseHandle(process.hThread);
  return UniqueHandle(process.hProcess);
}

// Ends a program the test started and waits until it is gone.
void Stop(const UniqueHandle& process) {
  if (!process) return;
  TerminateProcess(process.Get(), 0);
  WaitForSingleObject(process.Get(), INFINITE);
}

// The program's settings file lies beside its copy.
class InUseWin32 : public ::testing::Test, protected test::ProgramCopy {
 protected:
  InUseWin32() : ProgramCopy(u"FpWait") {
    options.working_directory = dir.Path();
    settings_folder.emplace(test::ChildLocalAppData(options));
  }
  ~InUseWin32() override {
    Stop(holder);
    settings_folder.reset();
  }

  void Settings(const std::string& copy) {
    WriteFileBytes(dir / (name + u".ini"), "[DEBUG]\r\nlog=1\r\n[COPY]\r\n" + copy);
  }

  // Runs the program to its end; returns how long it took.
  std::chrono::milliseconds Run(const std::vector<std::u16string>& args) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunChild(exe, args, options), 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  }

  // Holds target without sharing for milliseconds, from the moment this
  // returns.
  void Hold(const std::u16string& target, unsigned milliseconds) {
    const std::u16string ready = dir / u"held.ready";
    holder =
        Start(Beside(u"hold_file"), {target, Utf8ToUtf16(std::to_string(milliseconds)), ready});
    ASSERT_TRUE(holder);
    for (int i = 0; i < 500 && !Exists(ready); ++i) Sleep(20);
    ASSERT_TRUE(Exists(ready)) << "the file was not held";
    RealFileSystem().DeleteFile(ready);
  }

  // Makes target a copy of a program that keeps running, and starts it.
  void RunAsTarget(const std::u16string& target) {
    ASSERT_TRUE(RealFileSystem().CopyFile(Beside(u"keep_running"), target));
    holder = Start(target, {u"120"});
    ASSERT_TRUE(holder);
    Sleep(300);  // loaded and mapped
  }

  std::string Log() const { return ReadFileBytes(dir / (name + u".log")); }

  // The names of the folder that a run renamed aside.
  std::vector<std::u16string> AsideNames() const {
    std::vector<std::u16string> aside;
    for (const auto& n : dir.Names()) {
      if (n.starts_with(u"~fp") && n.ends_with(u".old")) aside.push_back(n);
    }
    return aside;
  }

  ChildOptions options;
  std::optional<test::SettingsFolderGuard> settings_folder;
  UniqueHandle holder;
};

// Both modes: the single replace renames its copy over the target, a job
// writes its copy beside the target and renames it over.
struct Mode {
  const char* name;
  bool single;
};
const Mode kModes[] = {{"single replace", true}, {"job list", false}};

std::vector<std::u16string> ArgsFor(const Mode& mode, const test::TempDir& dir) {
  if (mode.single) return {dir / u"new.bin", dir / u"app.bin"};
  WriteFileBytes(dir / u"list.txt", EncodeText(dir / u"result.txt") + "\r\n" +
                                        EncodeText(dir / u"new.bin") + "\r\n" +
                                        EncodeText(dir / u"app.bin") + "\r\n");
  return {dir / u"list.txt"};
}

TEST_F(InUseWin32, ATargetLetGoWithinTheBudgetIsReplaced) {
  Settings("WaitSeconds=30\r\n");
  for (const Mode& mode : kModes) {
    WriteFileBytes(dir / u"new.bin", "new");
    WriteFileBytes(dir / u"app.bin", "old");
    const auto args = ArgsFor(mode, dir);
    Hold(dir / u"app.bin", 1500);
    const auto took = Run(args);
    Stop(holder);
    std::printf("%s: held for 1.5 s, the run took %lld ms\n", mode.name,
                static_cast<long long>(took.count()));
    EXPECT_EQ(ReadFileBytes(dir / u"app.bin"), "new") << mode.name;
    EXPECT_FALSE(Exists(dir / u"app.bin.tmp")) << mode.name;
    EXPECT_LT(took, std::chrono::seconds(25)) << mode.name;
  }
  EXPECT_NE(Log().find(EncodeText(u"cel zwolniony")), std::string::npos) << Log();
}

TEST_F(InUseWin32, ATargetStillHeldKeepsItsContentWithinTheBudgetAndAMargin) {
  Settings("WaitSeconds=2\r\n");
  for (const Mode& mode : kModes) {
    WriteFileBytes(dir / u"new.bin", "new");
    WriteFileBytes(dir / u"app.bin", "old");
    RealFileSystem().DeleteFile(dir / u"app.bin.tmp");
    const auto args = ArgsFor(mode, dir);
    Hold(dir / u"app.bin", 60'000);
    const auto took = Run(args);
    Stop(holder);
    std::printf("%s: budget 2 s, the run took %lld ms\n", mode.name,
                static_cast<long long>(took.count()));
    EXPECT_EQ(ReadFileBytes(dir / u"app.bin"), "old") << mode.name;
    if (mode.single) {
      EXPECT_EQ(ReadFileBytes(dir / u"app.bin.tmp"), "new");
    }
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << mode.name;  // it did wait
    EXPECT_LT(took, std::chrono::seconds(20)) << mode.name;
  }
  const std::string log = Log();
  EXPECT_NE(log.find(EncodeText(u"cel nadal zajęty")), std::string::npos) << log;
  EXPECT_NE(log.find(EncodeText(u"Limit oczekiwania na zajęte pliki (2000 ms) wyczerpany")),
            std::string::npos)
      << log;
}

// The value the system reads at its start to carry out renames asked for
// with MOVEFILE_DELAY_UNTIL_REBOOT: pairs of names (source, then target,
// each "\\??\\"-prefixed), as a list of strings.
constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

std::vector<std::u16string> PendingRenames() {
  HKEY key = nullptr;
  std::vector<std::u16string> names;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != 0) {
    return names;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, kPendingRenames, nullptr, &type, nullptr, &size) == 0 &&
      type == REG_MULTI_SZ && size > 0) {
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (RegQueryValueExW(key, kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) == 0) {
      // Pairs: an empty target means "delete"; the list ends at an empty
      // string where a source would be.
      for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(u'\0', at);
        if (end == std::u16string::npos) break;
        names.push_back(text.substr(at, end - at));
        at = end + 1;
      }
    }
  }
  RegCloseKey(key);
  return names;
}

// Takes the pairs naming folder out of the pending renames again, so a
// restart of the test's system does not act on them.
void ForgetPendingRenames(const std::u16string& folder) {
  const std::vector<std::u16string> names = PendingRenames();
  std::u16string kept;
  for (size_t i = 0; i + 1 < names.size(); i += 2) {
    if (names[i].find(folder) != std::u16string::npos) continue;
    kept += names[i] + u'\0' + names[i + 1] + u'\0';
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != 0) return;
  if (kept.empty()) {
    RegDeleteValueW(key, kPendingRenames);
  } else {
    kept += u'\0';
    RegSetValueExW(key, kPendingRenames, 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(kept.data()),
                   static_cast<DWORD>(kept.size() * sizeof(char16_t)));
  }
  RegCloseKey(key);
}

// A target held to the end, with ReplaceAtRestart on: the copy stays as
// TARGET.tmp and the system is asked to move it over the target at the
// next restart (which Wine's prefix user, an administrator, may ask).
TEST_F(InUseWin32, ATargetHeldToTheEndIsReplacedAtTheRestartWhenAsked) {
  for (const char* settings : {"WaitSeconds=0\r\n", "WaitSeconds=0\r\nReplaceAtRestart=1\r\n"}) {
    const bool at_restart = std::string(settings).find("Restart") != std::string::npos;
    Settings(settings);
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(mode.name) + (at_restart ? ", ReplaceAtRestart=1" : ""));
      WriteFileBytes(dir / u"new.bin", "new");
      WriteFileBytes(dir / u"app.bin", "old");
      RealFileSystem().DeleteFile(dir / u"app.bin.tmp");
      const auto args = ArgsFor(mode, dir);
      Hold(dir / u"app.bin", 60'000);
      Run(args);
      Stop(holder);
      EXPECT_EQ(ReadFileBytes(dir / u"app.bin"), "old");
      // Without the option a job list's copy goes; with it, it waits.
      if (mode.single || at_restart) {
        EXPECT_EQ(ReadFileBytes(dir / u"app.bin.tmp"), "new");
      } else {
        EXPECT_FALSE(Exists(dir / u"app.bin.tmp"));
      }
      // The test's folder has a name of its own: its last part.
      const std::u16string own = std::u16string(SplitPath(dir.Path()).name) + u"\\app.bin";
      const std::vector<std::u16string> pending = PendingRenames();
      bool asked = false;
      for (size_t i = 0; i + 1 < pending.size(); i += 2) {
        asked = asked || (pending[i].ends_with(own + u".tmp") && pending[i + 1].ends_with(own));
      }
      EXPECT_EQ(asked, at_restart);
      ForgetPendingRenames(own);
    }
  }
  const std::string log = Log();
  EXPECT_NE(log.find(EncodeText(u"kopia czeka obok celu, zastąpi go ponowne uruchomienie systemu")),
            std::string::npos)
      << log;
}

TEST_F(InUseWin32, NoWaitingWhenTheBudgetIsZero) {
  Settings("WaitSeconds=0\r\n");
  WriteFileBytes(dir / u"new.bin", "new");
  WriteFileBytes(dir / u"app.bin", "old");
  Hold(dir / u"app.bin", 60'000);
  const auto took = Run({dir / u"new.bin", dir / u"app.bin"});
  Stop(holder);
  std::printf("no budget: the run took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(ReadFileBytes(dir / u"app.bin"), "old");
  EXPECT_EQ(ReadFileBytes(dir / u"app.bin.tmp"), "new");
  EXPECT_EQ(Log().find(EncodeText(u"Oczekiwanie")), std::string::npos) << Log();
}

TEST_F(InUseWin32, ARunningProgramIsReplacedOnlyWhenAskedAndItsOldFileGoesLater) {
  WriteFileBytes(dir / u"new.bin", "new program");
  RunAsTarget(dir / u"app.exe");
  const std::string old_program = ReadFileBytes(dir / u"app.exe");

  Settings("WaitSeconds=1\r\n");
  Run({dir / u"new.bin", dir / u"app.exe"});
  EXPECT_EQ(ReadFileBytes(dir / u"app.exe"), old_program);
  EXPECT_EQ(ReadFileBytes(dir / u"app.exe.tmp"), "new program");
  EXPECT_TRUE(AsideNames().empty());

  Settings("WaitSeconds=1\r\nReplaceInUse=1\r\n");
  Run({dir / u"new.bin", dir / u"app.exe"});
  EXPECT_EQ(ReadFileBytes(dir / u"app.exe"), "new program");
  EXPECT_FALSE(Exists(dir / u"app.exe.tmp"));
  const auto aside = AsideNames();
  ASSERT_EQ(aside.size(), 1u) << "the old program is not beside the new one";
  EXPECT_EQ(ReadFileBytes(dir / aside[0]), old_program);
  EXPECT_TRUE(GetFileAttributesW(W(dir / aside[0])) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_NE(Log().find(EncodeText(u"Przeniesienie używanego pliku")), std::string::npos) << Log();

  // The old program runs on from its file; once it ends, the next run that
  // writes into the folder removes that file.
  Stop(holder);
  WriteFileBytes(dir / u"other.txt", "x");
  Run({dir / u"new.bin", dir / u"other.txt"});
  EXPECT_TRUE(AsideNames().empty());
}

TEST_F(InUseWin32, AJobOntoARunningProgramIsReplacedWhenAsked) {
  WriteFileBytes(dir / u"new.bin", "new program");
  RunAsTarget(dir / u"app.exe");
  Settings("WaitSeconds=1\r\nReplaceInUse=1\r\n");
  WriteFileBytes(dir / u"list.txt", EncodeText(dir / u"result.txt") + "\r\n" +
                                        EncodeText(dir / u"new.bin") + "\r\n" +
                                        EncodeText(dir / u"app.exe") + "\r\n");
  Run({dir / u"list.txt"});
  EXPECT_EQ(ReadFileBytes(dir / u"app.exe"), "new program");
  EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
  EXPECT_EQ(AsideNames().size(), 1u);
}

// The file of a running program cannot be deleted, but it can be handed
// over: renamed aside beside it, hidden, for the system or a later run to
// remove once the program has ended.
TEST_F(InUseWin32, RemoveWhenFreeHandsARunningProgramsFileOver) {
  RunAsTarget(dir / u"app.exe");
  const std::string program = ReadFileBytes(dir / u"app.exe");
  EXPECT_FALSE(RealFileSystem().DeleteFile(dir / u"app.exe"));
  Removal removal;
  ASSERT_TRUE(RealFileSystem().RemoveWhenFree(dir / u"app.exe", &removal));
  EXPECT_FALSE(Exists(dir / u"app.exe"));
  EXPECT_NE(removal.fate, AsideFate::kRemoved);
  EXPECT_TRUE(removal.error);
  const auto aside = AsideNames();
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(removal.aside, dir / aside[0]);
  EXPECT_EQ(ReadFileBytes(dir / aside[0]), program);
  EXPECT_TRUE(GetFileAttributesW(W(dir / aside[0])) & FILE_ATTRIBUTE_HIDDEN);
}

// An all-or-nothing list with a running program's file as a target. Unless
// the settings allow replacing it, the list is not applied, as a single
// copy onto it would not be. When they do, the old program is moved aside
// but cannot be deleted while it runs; once every target holds its new file
// the list is done: the old file is handed over and the journal goes, so
// the next list is applied at once; once the program has ended, a later
// list into the folder removes the old file.
TEST_F(InUseWin32, AnAllOrNothingListOntoARunningProgramIsAppliedOnlyWhenAsked) {
  WriteFileBytes(dir / u"new.bin", "new program");
  WriteFileBytes(dir / u"lib.new", "new lib");
  WriteFileBytes(dir / u"lib.dll", "old lib");
  RunAsTarget(dir / u"app.exe");
  const std::string old_program = ReadFileBytes(dir / u"app.exe");
  Settings("WaitSeconds=1\r\nAllOrNothing=1\r\n");
  const std::u16string vantor = JoinPath(test::ChildLocalAppData(options), u"Vantor");
  const std::u16string journal = JoinPath(vantor, name + u".journal");
  const auto list = [&](const std::vector<std::pair<std::u16string, std::u16string>>& jobs) {
    std::string text = EncodeText(dir / u"result.txt") + "\r\n";
    for (const auto& [from, to] : jobs) {
      text += EncodeText(dir / from) + "\r\n" + EncodeText(dir / to) + "\r\n";
    }
    WriteFileBytes(dir / u"list.txt", text);
    return std::vector<std::u16string>{dir / u"list.txt"};
  };

  Run(list({{u"new.bin", u"app.exe"}, {u"lib.new", u"lib.dll"}}));
  EXPECT_EQ(ReadFileBytes(dir / u"app.exe"), old_program);
  EXPECT_EQ(ReadFileBytes(dir / u"lib.dll"), "old lib");
  EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
  EXPECT_FALSE(Exists(journal));
  for (const std::u16string& left : dir.Names()) {
    EXPECT_FALSE(left.starts_with(u".fp-")) << Utf16ToUtf8(left);
  }
  EXPECT_NE(Log().find(EncodeText(u"Lista nie została zastosowana")), std::string::npos) << Log();
  for (const std::u16string& aside : AsideNames()) {
    // A second name the old program was given for the list, handed over.
    EXPECT_EQ(ReadFileBytes(dir / aside), old_program);
  }
  // Still the target, and so not hidden.
  EXPECT_FALSE(GetFileAttributesW(W(dir / u"app.exe")) & FILE_ATTRIBUTE_HIDDEN);
  std::printf("not asked: %zu names handed over\n", AsideNames().size());

  Settings("WaitSeconds=1\r\nAllOrNothing=1\r\nReplaceInUse=1\r\n");
  const size_t before = AsideNames().size();
  Run(list({{u"new.bin", u"app.exe"}, {u"lib.new", u"lib.dll"}}));
  EXPECT_EQ(ReadFileBytes(dir / u"app.exe"), "new program");
  EXPECT_EQ(ReadFileBytes(dir / u"lib.dll"), "new lib");
  EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
  EXPECT_FALSE(Exists(journal));
  const auto aside = AsideNames();
  ASSERT_GT(aside.size(), before) << "the old program is not beside the new one";
  for (const std::u16string& old : aside) {
    EXPECT_EQ(ReadFileBytes(dir / old), old_program);
  }
  // Hidden no more than its other names: the running program's file was
  // given its backup name as a second name, and no longer has the target's.
  EXPECT_FALSE(GetFileAttributesW(W(dir / u"app.exe")) & FILE_ATTRIBUTE_HIDDEN);
  for (const std::u16string& left : dir.Names()) {
    EXPECT_FALSE(left.starts_with(u".fp-")) << Utf16ToUtf8(left);
  }
  const std::string log = Log();
  const size_t moved = log.find(EncodeText(u"Przeniesienie używanego pliku"));
  ASSERT_NE(moved, std::string::npos) << log;
  std::printf("%s\n", log.substr(moved, log.find('\r', moved) - moved).c_str());
  EXPECT_NE(log.find(EncodeText(u"Lista zastosowana w całości: zadań 2")), std::string::npos)
      << log;

  // The program still runs from its old file; the next list is applied.
  WriteFileBytes(dir / u"lib.new", "newer lib");
  Run(list({{u"lib.new", u"lib.dll"}}));
  EXPECT_EQ(ReadFileBytes(dir / u"lib.dll"), "newer lib");
  EXPECT_FALSE(Exists(journal));
  EXPECT_EQ(AsideNames(), aside);

  Stop(holder);
  WriteFileBytes(dir / u"lib.new", "newest lib");
  Run(list({{u"lib.new", u"lib.dll"}}));
  EXPECT_EQ(ReadFileBytes(dir / u"lib.dll"), "newest lib");
  EXPECT_TRUE(AsideNames().empty());
  RealFileSystem().DeleteFile(JoinPath(vantor, name + u".lock"));
}

}  // namespace
}  // namespace fp
