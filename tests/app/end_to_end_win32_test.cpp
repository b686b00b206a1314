// End-to-end tests of what only the Windows build has.

// Runs the built Windows program on what only Windows has: device names,
// names past the old 260-character limit, targets other programs hold open,
// and a kill at any moment of a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fp {

using win32::W;

using win32::UniqueHandle;

namespace {

using test::Exists;
using test::ReadFileBytes;
using test::WriteFileBytes;

// The program started in folder, not waited for; the caller decides when
// it has run long enough.
UniqueHandle Start(const std::vector<std::u16string>& args, const std::u16string& folder) {
  const std::u16string program = test::ProgramPath();
  std::u16string line(1, u'"');
  line.append(program);
  line.push_back(u'"');
  for (const auto& arg : args) {
    line.append(u" \"");
    line.append(arg);
    line.push_back(u'"');
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Wine now and then fails a start while it is busy ending the previous
  // program; a few tries tell that apart from a program that cannot start.
  for (int attempt = 0; attempt < 5; ++attempt) {
    PROCESS_INFORMATION process{};
    if (CreateProcessW(W(program), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW, nullptr, W(folder), &startup, &process)) {
      CloseHandle(process.hThread);
      return UniqueHandle(process.hProcess);
    }
    Sleep(200);
  }
  return {};
}

class EndToEndWin32 : public ::testing::Test {
 protected:
  // Runs the program to its end, which must come within a minute (a device
  // read from would never end) with exit code 0.
  void Run(const std::vector<std::u16string>& args) {
    const UniqueHandle process = Start(args, dir.Path());
    ASSERT_TRUE(process) << "the program cannot be started: " << GetLastError();
    if (WaitForSingleObject(process.Get(), 60'000) != WAIT_OBJECT_0) {
      TerminateProcess(process.Get(), 1);
      WaitForSingleObject(process.Get(), INFINITE);
      FAIL() << "the program did not end";
    }
    DWORD code = 1;
    GetExitCodeProcess(process.Get(), &code);
    EXPECT_EQ(code, 0u);
  }

  void RunJobs(const std::vector<std::pair<std::u16string, std::u16string>>& jobs) {
    std::string list = "result.txt\r\n";
    for (const auto& [source, target] : jobs) {
      list += EncodeText(source) + "\r\n" + EncodeText(target) + "\r\n";
    }
    WriteFileBytes(At(u"list.txt"), list);
    Run({u"list.txt"});
    EXPECT_EQ(ReadFileBytes(At(u"result.txt")), "OK\r\n");
  }

  std::u16string At(std::u16string_view name) const { return dir / name; }

  // The names in the test's folder, sorted.
  std::vector<std::u16string> Names() const { return dir.Names(); }

  test::TempDir dir;
};

TEST_F(EndToEndWin32, DevicesAreNoSourcesAndNoTargets) {
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"keep.txt"), "keep");
  const std::u16string devices[] = {u"NUL",      u"CON",        u"COM1",          u"aux.dat",
                                    u"lpt1.txt", u"\\\\.\\NUL", u"\\\\.\\CONIN$", u"CONOUT$"};
  std::vector<std::pair<std::u16string, std::u16string>> jobs;
  for (const auto& device : devices) {
    jobs.push_back({device, u"from-device.txt"});
    jobs.push_back({u"a.txt", device});
  }
  jobs.push_back({u"a.txt", dir.Path()});  // a folder is no target either
  RunJobs(jobs);
  for (const auto& device : devices) {
    Run({device, u"keep.txt"});
    Run({u"a.txt", device});
  }
  EXPECT_EQ(ReadFileBytes(At(u"keep.txt")), "keep");
  EXPECT_EQ(Names(),
            (std::vector<std::u16string>{u"a.txt", u"keep.txt", u"list.txt", u"result.txt"}));
}

TEST_F(EndToEndWin32, CopiesReachFoldersDeeperThan300Characters) {
  std::u16string deep = dir.Path();
  for (char16_t part = u'a'; deep.size() <= 320; ++part) {
    deep = test::JoinPath(deep, std::u16string(60, part));
  }
  ASSERT_TRUE(RealFileSystem().ForceDirectories(deep));
  WriteFileBytes(At(u"a.txt"), "A");
  WriteFileBytes(At(u"b.txt"), "B");
  const std::u16string job_target = test::JoinPath(deep, u"job.txt");
  const std::u16string replaced = test::JoinPath(deep, u"app.bin");
  RunJobs({{At(u"a.txt"), job_target}, {u"b.txt", replaced}});
  EXPECT_EQ(ReadFileBytes(job_target), "A");
  EXPECT_EQ(ReadFileBytes(replaced), "B");
  Run({At(u"a.txt"), replaced});  // the single-file replace, through app.bin.tmp
  EXPECT_EQ(ReadFileBytes(replaced), "A");
  EXPECT_FALSE(Exists(replaced + u".tmp"));
}

TEST_F(EndToEndWin32, ASettingsFileHeldOpenWithSharingIsStillUpdated) {
  WriteFileBytes(At(u"new.cfg"), "new");
  WriteFileBytes(At(u"app.cfg"), "old settings");
  {
    const UniqueHandle held(CreateFileW(W(At(u"app.cfg")), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    RunJobs({{u"new.cfg", u"app.cfg"}});
  }
  EXPECT_EQ(ReadFileBytes(At(u"app.cfg")), "new");
  EXPECT_EQ(Names(),
            (std::vector<std::u16string>{u"app.cfg", u"list.txt", u"new.cfg", u"result.txt"}));
}

// Kills the program at random moments of a job list of large files and of a
// single-file replace. Every target must hold exactly its old or its new
// content and every source its own. A temporary may remain only from the
// two moments where the system offers no way to keep it unnamed: just
// after its creation, before it is marked delete-on-close (then it is
// empty), and just before its rename (then it is complete). A part-written
// one would mean the mark failed.
TEST_F(EndToEndWin32, AKillAtAnyMomentLeavesEveryTargetOldOrNew) {
  constexpr int kFiles = 4;
  const std::string old_content(3 << 20, 'o');
  const std::string new_content(3 << 20, 'n');
  std::vector<std::pair<std::u16string, std::u16string>> jobs;
  for (int i = 0; i < kFiles; ++i) {
    std::u16string source = u"src0", target = u"dst0";
    source.back() = target.back() = static_cast<char16_t>(u'0' + i);
    WriteFileBytes(At(source), new_content);
    jobs.push_back({source, target});
  }
  std::string list = "result.txt\r\n";
  for (const auto& [source, target] : jobs) {
    list += EncodeText(source) + "\r\n" + EncodeText(target) + "\r\n";
  }
  WriteFileBytes(At(u"list.txt"), list);

  // One run to its end shows how long a run takes here, so that the kills
  // fall across all of it: start-up, copies, renames, the result.
  for (const auto& [source, target] : jobs) WriteFileBytes(At(target), old_content);
  const auto started = std::chrono::steady_clock::now();
  Run({u"list.txt"});
  const auto run_time = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  RealFileSystem().DeleteFile(At(u"result.txt"));

  std::mt19937 random(std::random_device{}());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int kills = 0, finished = 0, empty_leftovers = 0, complete_leftovers = 0;
  for (int round = 0; round < 30 && std::chrono::steady_clock::now() < deadline; ++round) {
    for (const auto& [source, target] : jobs) WriteFileBytes(At(target), old_content);
    const bool single = round % 3 == 2;
    const UniqueHandle process =
        single ? Start({u"src0", u"dst0"}, dir.Path()) : Start({u"list.txt"}, dir.Path());
    ASSERT_TRUE(process);
    const auto delay = std::uniform_int_distribution<DWORD>(
        0, static_cast<DWORD>(run_time.count() * 11 / 10))(random);
    const bool killed = WaitForSingleObject(process.Get(), delay) == WAIT_TIMEOUT;
    if (killed) {
      TerminateProcess(process.Get(), 9);
      ++kills;
    } else {
      ++finished;
    }
    WaitForSingleObject(process.Get(), INFINITE);

    for (const auto& [source, target] : jobs) {
      const std::string content = ReadFileBytes(At(target));
      EXPECT_TRUE(content == old_content || content == new_content)
          << "round " << round << ": a target holds " << content.size() << " bytes";
      // A run that ended by itself did all it was asked.
      if (!killed && (!single || target == u"dst0")) {
        EXPECT_TRUE(content == new_content)
            << "round " << round << ": a finished run left " << content.size() << " bytes";
      }
      EXPECT_EQ(ReadFileBytes(At(source)), new_content);
    }
    for (const auto& name : Names()) {
      const bool ours = name.starts_with(u"src") || name.starts_with(u"dst") ||
                        name == u"list.txt" || name == u"result.txt";
      if (ours && name != u"dst0.tmp") continue;
      const std::string content = ReadFileBytes(At(name));
      ++(content.empty() ? empty_leftovers : complete_leftovers);
      EXPECT_TRUE(content.empty() || content == new_content)
          << "round " << round << ": " << Utf16ToUtf8(name) << " was left with " << content.size()
          << " bytes";
      RealFileSystem().DeleteFile(At(name));
    }
    RealFileSystem().DeleteFile(At(u"result.txt"));
  }
  std::printf(
      "a run takes %d ms; %d kills, %d runs that finished first; temporaries left: %d empty, %d "
      "complete\n",
      static_cast<int>(run_time.count()), kills, finished, empty_leftovers, complete_leftovers);
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace fp
