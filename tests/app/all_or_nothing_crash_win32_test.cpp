// Tests of all-or-nothing job lists killed at random moments (Windows).

// A job list with all-or-nothing on, killed with TerminateProcess at random
// moments on the Windows build: after the next run with work to do, the
// list's targets are all old or all new and nothing is left beside them or
// in the settings folder but the lock file. Real time passes here, so the
// counts are printed for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "tests/support/program_copy.h"
#include "tests/support/settings_folder_guard.h"
#include "tests/support/temp_dir.h"

namespace fp {

using win32::FromW;
using win32::UniqueHandle;
using win32::W;

namespace {

using std::chrono::milliseconds;
using test::Exists;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr int kFiles = 8;  // targets 1 to 7 exist, the last one is new
constexpr size_t kJobs = kFiles;

// Starts program with args (each quoted), not waited for.
UniqueHandle Start(const std::u16string& program, const std::vector<std::u16string>& args) {
  std::u16string line = u"\"" + program + u"\"";
  for (const auto& arg : args) line += u" \"" + arg + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Wine now and then fails a start while it is busy ending the previous
  // program; a few tries tell that apart from a program that cannot start.
  for (int attempt = 0; attempt < 5; ++attempt) {
    PROCESS_INFORMATION process{};
    if (CreateProcessW(W(program), W(line), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      return UniqueHandle(process.hProcess);
    }
    Sleep(200);
  }
  return {};
}

// Waits up to delay milliseconds for process, then ends it; true when it
// was still running and so was killed.
bool KillAfter(const UniqueHandle& process, DWORD delay) {
  const bool killed = WaitForSingleObject(process.Get(), delay) == WAIT_TIMEOUT;
  if (killed) TerminateProcess(process.Get(), 9);
  WaitForSingleObject(process.Get(), INFINITE);
  return killed;
}

// stem followed by the digit i.
std::u16string Numbered(std::u16string_view stem, int i) {
  std::u16string name(stem);
  name.push_back(static_cast<char16_t>(u'0' + i));
  return name;
}

enum class Targets { kOld, kNew, kMixed };

const char* NameOf(Targets targets) {
  switch (targets) {
    case Targets::kOld:
      return "old";
    case Targets::kNew:
      return "new";
    case Targets::kMixed:
      return "mixed";
  }
  return "?";
}

class AllOrNothingCrashWin32 : public ::testing::Test, protected test::ProgramCopy {
 protected:
  AllOrNothingCrashWin32() : ProgramCopy(u"FpAon") {
    settings_folder.emplace(test::ChildLocalAppData(options));
    vantor = settings_folder->Vantor();
    EXPECT_TRUE(RealFileSystem().ForceDirectories(vantor));
    WriteFileBytes(Settings(u".ini"), "[COPY]\r\nAllOrNothing=1\r\n[DEBUG]\r\nlog=1\r\n");

    for (int i = 1; i <= kFiles; ++i) {
      // 4 to 6 MiB of new content, 1 or 2 MiB of old, each its own letter.
      news.push_back(std::string(static_cast<size_t>(4 + i % 3) << 20, static_cast<char>('A' + i)));
      olds.push_back(
          i < kFiles ? std::string(static_cast<size_t>(1 + i % 2) << 20, static_cast<char>('a' + i))
                     : std::string());
      sources.push_back(dir / Numbered(u"new", i));
      targets.push_back(dir / Numbered(u"t", i));
      WriteFileBytes(sources.back(), news.back());
    }
    WriteFileBytes(dir / u"other-new", std::string(65536, 'N'));
    list = dir / u"list.txt";
    WriteList(list, 0);
    WriteList(dir / u"list-missing.txt", 5);
  }

  ~AllOrNothingCrashWin32() override {
    // Our own files; the guard then takes the folder if we made it.
    for (const auto* ending : {u".ini", u".log", u".lock"}) {
      RealFileSystem().DeleteFile(Settings(ending));
    }
    for (const auto& journal : JournalFiles())
      RealFileSystem().DeleteFile(test::JoinPath(vantor, journal));
    settings_folder.reset();
  }

  std::u16string Settings(std::u16string_view ending) const {
    return test::JoinPath(vantor, name + std::u16string(ending));
  }

  // The list of all jobs; the source of job missing (from 1), if not 0,
  // names nothing.
  void WriteList(const std::u16string& file, size_t missing) const {
    std::string text = EncodeText(dir / u"result.txt") + "\r\n";
    for (size_t i = 0; i < kJobs; ++i) {
      const std::u16string source = i + 1 == missing ? dir / u"missing" : sources[i];
      text += EncodeText(source) + "\r\n" + EncodeText(targets[i]) + "\r\n";
    }
    WriteFileBytes(file, text);
  }

  void ResetTargets() {
    for (size_t i = 0; i < kJobs; ++i) {
      if (olds[i].empty()) {
        RealFileSystem().DeleteFile(targets[i]);
      } else {
        WriteFileBytes(targets[i], olds[i]);
      }
    }
    WriteFileBytes(dir / u"other", "old other");
    RealFileSystem().DeleteFile(dir / u"result.txt");
  }

  // Runs the program to its end, which must come within a minute.
  milliseconds Run(const std::vector<std::u16string>& args) {
    const auto started = std::chrono::steady_clock::now();
    const UniqueHandle process = Start(exe, args);
    EXPECT_TRUE(process) << "the program cannot be started: " << GetLastError();
    if (!process) return {};
    EXPECT_FALSE(KillAfter(process, 60'000)) << "the program did not end";
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  }

  void Recover() {
    Run({dir / u"other-new", dir / u"other"});
    EXPECT_EQ(ReadFileBytes(dir / u"other"), std::string(65536, 'N'))
        << "the recovery run did not do its own work";
  }

  // Where the targets stand; a target that holds neither its old nor its
  // new content fails the test. An existing target may be missing for a
  // moment where it is replaced by two renames (moved aside, then the new
  // copy named); that counts as mixed and is noted in missing.
  Targets State(bool* missing = nullptr) const {
    int old = 0, now_new = 0;
    for (size_t i = 0; i < kJobs; ++i) {
      if (!Exists(targets[i])) {
        if (olds[i].empty()) {
          ++old;
        } else if (missing != nullptr) {
          *missing = true;
        }
        continue;
      }
      const std::string content = ReadFileBytes(targets[i]);
      if (content == news[i]) {
        ++now_new;
      } else if (!olds[i].empty() && content == olds[i]) {
        ++old;
      } else {
        ADD_FAILURE() << "t" << i + 1 << " holds " << content.size() << " bytes of neither";
      }
    }
    return old == kFiles ? Targets::kOld : now_new == kFiles ? Targets::kNew : Targets::kMixed;
  }

  // What the settings folder holds of ours besides the settings, the log
  // and the lock: the journal of a list that is not finished.
  std::vector<std::u16string> JournalFiles() const {
    std::vector<std::u16string> journal;
    for (const auto& entry : NamesIn(vantor)) {
      if (!entry.starts_with(name)) continue;
      const std::u16string ending = entry.substr(name.size());
      if (ending != u".ini" && ending != u".log" && ending != u".lock") journal.push_back(entry);
    }
    return journal;
  }

  static std::vector<std::u16string> NamesIn(const std::u16string& folder) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = test::JoinPath(folder, u"*");
    HANDLE search = FindFirstFileW(W(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::u16string entry = FromW(found.cFileName);
      if (entry != u"." && entry != u"..") names.push_back(entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  // Nothing in the test's folder but what the test made, and no journal.
  void ExpectNothingLeft(const std::string& when) const {
    for (const auto& entry : dir.Names()) {
      bool ours = entry == u"list.txt" || entry == u"list-missing.txt" || entry == u"result.txt" ||
                  entry == u"other" || entry == u"other-new" || entry == name + u".exe";
      for (size_t i = 0; i < kJobs; ++i) {
        ours = ours || dir / entry == sources[i] || dir / entry == targets[i];
      }
      EXPECT_TRUE(ours) << when << ": left behind: " << Utf16ToUtf8(entry);
    }
    for (const auto& journal : JournalFiles()) {
      ADD_FAILURE() << when << ": left in the settings folder: " << Utf16ToUtf8(journal);
    }
  }

  // The plain copy of a single-file replace may leave its temporary
  // ("~", eight hex digits, ".tmp") when killed in one of the two moments
  // where Windows offers no way to keep it unnamed: just after it is
  // created (then it is empty) and just before its rename (then it is
  // complete). Anything else under such a name is a failure. Returns how
  // many it removed.
  int DropCopyLeftovers() const {
    int dropped = 0;
    for (const auto& entry : dir.Names()) {
      if (!entry.starts_with(u"~") || !entry.ends_with(u".tmp") || entry.size() != 13) continue;
      const std::string content = ReadFileBytes(dir / entry);
      EXPECT_TRUE(content.empty() || content == std::string(65536, 'N'))
          << Utf16ToUtf8(entry) << " was left with " << content.size() << " bytes";
      RealFileSystem().DeleteFile(dir / entry);
      ++dropped;
    }
    return dropped;
  }

  // A fingerprint of everything a run could change.
  std::map<std::u16string, size_t> Snapshot() const {
    std::map<std::u16string, size_t> files;
    for (const auto& entry : dir.Names()) {
      files[entry] = std::hash<std::string>{}(ReadFileBytes(dir / entry));
    }
    for (const auto& entry : JournalFiles()) {
      files[u"settings:" + entry] =
          std::hash<std::string>{}(ReadFileBytes(test::JoinPath(vantor, entry)));
    }
    return files;
  }

  std::u16string vantor, list;
  ChildOptions options;
  std::optional<test::SettingsFolderGuard> settings_folder;
  std::vector<std::string> news, olds;
  std::vector<std::u16string> sources, targets;
};

TEST_F(AllOrNothingCrashWin32, ARunNobodyKillsAppliesAllAndLeavesNothing) {
  ResetTargets();
  Run({list});
  EXPECT_EQ(State(), Targets::kNew);
  EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
  ExpectNothingLeft("a run to its end");
}

TEST_F(AllOrNothingCrashWin32, AMissingSourceLeavesEveryTargetOld) {
  ResetTargets();
  Run({dir / u"list-missing.txt"});
  EXPECT_EQ(State(), Targets::kOld);
  EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
  ExpectNothingLeft("a missing source");
}

TEST_F(AllOrNothingCrashWin32, AKillAtAnyMomentEndsAllOldOrAllNewAfterTheNextRun) {
  // Full runs show how long a run and a recovery take here, so that the
  // kills fall across all of them. The quickest run sets the window: a slow
  // one would put many kills after the end.
  milliseconds run_time = milliseconds::max();
  for (int i = 0; i < 4; ++i) {
    ResetTargets();
    run_time = std::min(run_time, Run({list}));
  }
  ResetTargets();
  const milliseconds recovery_time = Run({dir / u"other-new", dir / u"other"});

  std::mt19937 random(std::random_device{}());
  const auto within = [&](milliseconds from, milliseconds to) {
    return std::uniform_int_distribution<DWORD>(static_cast<DWORD>(from.count()),
                                                static_cast<DWORD>(to.count()))(random);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  int kills = 0, landed = 0, mixed = 0, targets_missing = 0, copy_leftovers = 0, forward = 0,
      back = 0, untouched = 0, finished = 0, recoveries_killed = 0;
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
    const std::string when = "round " + std::to_string(round);
    SCOPED_TRACE(when);
    ResetTargets();
    const UniqueHandle process = Start(exe, {list});
    ASSERT_TRUE(process);
    // Half the kills fall anywhere in the run, half around its end, where
    // the copies are done and the targets replaced (runs vary in length, so
    // this window reaches past the quickest run's end).
    const DWORD delay = round % 2 == 0 ? within(milliseconds(0), run_time)
                                       : within(run_time * 7 / 10, run_time * 13 / 10);
    if (KillAfter(process, delay)) ++landed;
    ++kills;

    bool missing = false;
    const Targets before = State(&missing);
    if (missing) ++targets_missing;
    const bool journal = !JournalFiles().empty();
    if (Exists(dir / u"result.txt")) {
      EXPECT_EQ(before, Targets::kNew) << "OK while the targets were " << NameOf(before);
    }
    if (before == Targets::kMixed) {
      ++mixed;
      EXPECT_TRUE(journal) << "mixed targets and no journal";
    }

    // A run with nothing to do touches nothing, a journal included.
    const auto fingerprint = Snapshot();
    Run({});
    EXPECT_EQ(Snapshot(), fingerprint) << "a run without arguments changed files";

    // Every third round the recovery run is killed as well.
    if (round % 3 == 2) {
      const UniqueHandle recovery = Start(exe, {dir / u"other-new", dir / u"other"});
      ASSERT_TRUE(recovery);
      if (KillAfter(recovery, within(milliseconds(0), recovery_time * 3 / 2))) {
        ++recoveries_killed;
      }
      State();
      copy_leftovers += DropCopyLeftovers();
    }
    Recover();

    bool missing_after = false;
    const Targets after = State(&missing_after);
    EXPECT_FALSE(missing_after) << "a target is missing after the recovery run";
    EXPECT_NE(after, Targets::kMixed)
        << "still mixed after the recovery run (before it: " << NameOf(before) << ")";
    if (after == Targets::kOld) ++(journal ? back : untouched);
    if (after == Targets::kNew) ++(journal ? forward : finished);
    ExpectNothingLeft(when);
    for (const auto& entry : JournalFiles())
      RealFileSystem().DeleteFile(test::JoinPath(vantor, entry));
  }
  std::printf(
      "a run takes %d ms; %d kills tried, %d landed while the program ran, %d left the targets "
      "mixed (%d with a target missing); after the recovery run: %d rolled forward, %d rolled "
      "back, %d killed before a journal (all old), %d killed after the list was done (all "
      "new); %d recovery runs killed as well (leaving %d temporaries of their plain copy)\n",
      static_cast<int>(run_time.count()), kills, landed, mixed, targets_missing, forward, back,
      untouched, finished, recoveries_killed, copy_leftovers);
  EXPECT_GT(landed, 0);
}

}  // namespace
}  // namespace fp
