// Runs a copy of the built program from a fresh folder, with a home of the
// test's own where the system lets us choose one, and looks at the settings
// folder and the debug log it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/program_copy.h"
#include "tests/support/run_program.h"
#include "tests/support/settings_folder_guard.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::Exists;
using test::JoinPath;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Splits at each CR LF and returns the lines without it. After the loop, start is just past the
// last CR LF, so it equals the size only when nothing follows: "a\r\nb\r\n" gives a and b with
// start at 6. A leftover tail is reported as a failure and is not returned. An empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line has no CR LF";
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size is compared first because the unsigned subtraction would wrap around for a text
  // shorter than its expected end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class DebugLogEndToEnd : public ::testing::Test, protected test::ProgramCopyWithHome {
 protected:
  DebugLogEndToEnd() : ProgramCopyWithHome(u"FpLog") {}
  // A derived destructor's body runs before its bases are destroyed, so the files are gone by the
  // time the base's guard looks at the folder.
  ~DebugLogEndToEnd() override {
    // Our own files; the guard then takes the folder if the runs made it.
    RealFileSystem().DeleteFile(JoinPath(vantor, name + u".ini"));
    RealFileSystem().DeleteFile(JoinPath(vantor, name + u".log"));
  }

  void Run(const std::vector<std::u16string>& args = {}) {
    // A failed ASSERT returns from Run only. The test itself goes on, and its later checks may
    // then fail as well.
    ASSERT_EQ(RunChild(exe, args, options), 0);
  }

  // The extension includes its dot. The path has the program copy's folder and base name, where a
  // settings file or log beside the program is expected.
  std::u16string Beside(std::u16string_view extension) const {
    return dir / (name + std::u16string(extension));
  }

  // The lines a run adds to the log: the separator and the start line,
  // which names the program, its version and the process; returns the
  // process's number.
  std::string ExpectRunLines(const std::vector<std::string>& lines, size_t first) {
    if (lines.size() < first + 2) {
      // ASSERT cannot be used in a function that returns a value, so the failure is added by hand
      // and an empty process number is returned.
      ADD_FAILURE() << "no run lines at " << first;
      return {};
    }
    EXPECT_TRUE(EndsWith(lines[first], " *******************")) << lines[first];
    const std::string start =
        " Uruchomiono program " + EncodeText(exe) + ", wersja " FP_VERSION_TEXT ", proces ";
    const std::string& line = lines[first + 1];
    // The line begins with a date and time that differ from run to run, so the fixed part is
    // searched for rather than compared from the start.
    const size_t at = line.find(start);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return {};
    // Whatever follows the fixed part must be the process number and nothing else, hence the check
    // for decimal digits.
    std::string process = line.substr(at + start.size());
    EXPECT_FALSE(process.empty()) << line;
    EXPECT_EQ(process.find_first_not_of("0123456789"), std::string::npos) << line;
    return process;
  }
};

TEST_F(DebugLogEndToEnd, WithoutASettingsFileTheFolderAppearsAndNoLogIsWritten) {
  // An empty local folder would make the checks on the settings folder below meaningless, so the
  // test stops here.
  ASSERT_FALSE(local.empty());
  Run();
  EXPECT_TRUE(RealFileSystem().DirExists(vantor));
  EXPECT_FALSE(Exists(JoinPath(vantor, name + u".log")));
  EXPECT_FALSE(Exists(Beside(u".log")));
}

TEST_F(DebugLogEndToEnd, ALogSwitchedOnBesideTheProgramGrowsByTwoLinesARun) {
  WriteFileBytes(Beside(u".ini"), "[DEBUG]\r\nlog=1\r\n");
  Run();
  auto lines = Lines(ReadFileBytes(Beside(u".log")));
  // The first run writes a title line, the separator and the start line. The second adds only the
  // last two, giving five lines with its own pair at index 3.
  ASSERT_EQ(lines.size(), 3u);
  // The title keeps the first letter and lowers the rest, so FpLog becomes Fplog. The substr(5)
  // skips those five letters and appends what follows them in the copy's name.
  EXPECT_EQ(lines[0], "Fplog" + Utf16ToUtf8(name.substr(5)) + "  logfile");
  const std::string first = ExpectRunLines(lines, 1);

  Run();
  lines = Lines(ReadFileBytes(Beside(u".log")));
  ASSERT_EQ(lines.size(), 5u);
  // Two runs writing one log are told apart by their processes.
  EXPECT_NE(ExpectRunLines(lines, 3), first);
}

// The text of a log line after its date and time, as the log's encoding
// writes expected.
bool LineSays(const std::string& line, std::u16string_view expected) {
  std::string text = EncodeText(expected);
  // The blank must match too, so the expected text has to begin right after the time and cannot be
  // the tail of a longer word.
  text.insert(text.begin(), ' ');
  return EndsWith(line, text);
}

// Looks for the text anywhere in the line, for messages whose end varies, such as an elapsed time
// or the system's own wording.
bool LineStarts(const std::string& line, std::u16string_view start) {
  std::string text = EncodeText(start);
  text.insert(text.begin(), ' ');
  return line.find(text) != std::string::npos;
}

TEST_F(DebugLogEndToEnd, EachJobGetsALineWithItsOutcomeAndTheSystemsReason) {
  WriteFileBytes(Beside(u".ini"), "[DEBUG]\r\nlog=1\r\n");
  WriteFileBytes(dir / u"a.txt", "A");
  const std::u16string list = dir / u"jobs.txt";
  const std::u16string result = dir / u"result.txt";
  const std::u16string missing = dir / u"missing.txt";
  // The list names the result file first and then pairs of source and target, one path to a line.
  // Here a.txt goes to b.txt, and the missing file should go to c.txt.
  WriteFileBytes(list, EncodeText(result + u"\r\n" + dir / u"a.txt" + u"\r\n" + dir / u"b.txt" +
                                  u"\r\n" + missing + u"\r\n" + dir / u"c.txt" + u"\r\n"));
  Run({list});
  const auto lines = Lines(ReadFileBytes(Beside(u".log")));
  // One title line, two run lines, the list, two jobs, the result and the closing line make eight.
  ASSERT_EQ(lines.size(), 8u);
  ExpectRunLines(lines, 1);
  EXPECT_TRUE(LineSays(lines[3], u"Lista zadań \"" + list + u"\"")) << lines[3];
  EXPECT_TRUE(LineSays(lines[4], u"Zadanie 1: \"" + dir / u"a.txt" + u"\" -> \"" + dir / u"b.txt" +
                                     u"\": skopiowano"))
      << lines[4];
  // The reason is the system's own text with its number.
  EXPECT_TRUE(LineStarts(lines[5], u"Zadanie 2: \"" + missing + u"\" -> \"" + dir / u"c.txt" +
                                       u"\": błąd: źródło nie jest istniejącym zwykłym plikiem: "))
      << lines[5];
  // A file that does not exist has the error number 2 on both POSIX systems and Windows.
  EXPECT_TRUE(EndsWith(lines[5], " (kod 2)")) << lines[5];
  // The result is "OK" even though the second job failed; the failure shows in the job's own line
  // and in the count of the closing line.
  EXPECT_TRUE(LineSays(lines[6], u"Wynik \"OK\" zapisano w \"" + result + u"\"")) << lines[6];
  EXPECT_TRUE(LineStarts(lines[7], u"Koniec: wykonano 1, nieudanych 1, czas ")) << lines[7];
  EXPECT_EQ(ReadFileBytes(dir / u"b.txt"), "A");
  EXPECT_FALSE(Exists(dir / u"c.txt"));
}

TEST_F(DebugLogEndToEnd, TheSingleReplaceLogsEachStep) {
  WriteFileBytes(Beside(u".ini"), "[DEBUG]\r\nlog=1\r\n");
  const std::u16string source = dir / u"new.bin", target = dir / u"app.bin";
  WriteFileBytes(source, "new");
  WriteFileBytes(target, "old");
  // Two arguments mean a source and a target, while the single argument of the test above means a
  // job list.
  Run({source, target});
  const auto lines = Lines(ReadFileBytes(Beside(u".log")));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(LineSays(lines[3], u"Zamiana pliku \"" + target + u"\" kopią \"" + source + u"\""))
      << lines[3];
  // The new content is first copied to a .tmp file beside the target and only then put in the
  // target's place, so the log has one line for each of the two steps.
  EXPECT_TRUE(
      LineSays(lines[4], u"Kopiowanie \"" + source + u"\" do \"" + target + u".tmp\": skopiowano"))
      << lines[4];
  EXPECT_TRUE(LineSays(
      lines[5], u"Zastąpienie \"" + target + u"\" plikiem \"" + target + u".tmp\": wykonano"))
      << lines[5];
  EXPECT_TRUE(LineStarts(lines[6], u"Koniec: wykonano 1, nieudanych 0, czas ")) << lines[6];
  EXPECT_EQ(ReadFileBytes(target), "new");
}

TEST_F(DebugLogEndToEnd, OnlyANonZeroNumberSwitchesTheLogOn) {
  // Decimal, negative and hexadecimal numbers count, the last with either 0x or a dollar sign.
  // Words and an empty value leave the log off, even "true" and "yes".
  const std::pair<const char*, bool> values[] = {
      {"1", true},  {"-1", true},    {"0x10", true}, {"$A", true},
      {"0", false}, {"true", false}, {"yes", false}, {"", false},
  };
  for (const auto& [value, on] : values) {
    // The log of an earlier round must go, or a round that expects none would find it.
    RealFileSystem().DeleteFile(Beside(u".log"));
    WriteFileBytes(Beside(u".ini"), std::string("[DEBUG]\r\nlog=") + value + "\r\n");
    Run();
    EXPECT_EQ(Exists(Beside(u".log")), on) << "log=" << value;
  }
}

TEST_F(DebugLogEndToEnd, ASettingsFileInTheVantorFolderKeepsItsLogBesideIt) {
  ASSERT_FALSE(local.empty());
  // The folder has to exist before the settings file can be written into it, since no run has made
  // it yet.
  ASSERT_TRUE(RealFileSystem().ForceDirectories(vantor));
  WriteFileBytes(JoinPath(vantor, name + u".ini"), "[DEBUG]\r\nlog=1\r\n");
  Run();
  const auto lines = Lines(ReadFileBytes(JoinPath(vantor, name + u".log")));
  EXPECT_EQ(lines.size(), 3u);
  // The log follows the settings file, not the program.
  EXPECT_FALSE(Exists(Beside(u".log")));
}

TEST_F(DebugLogEndToEnd, ALogThatCannotBeCreatedDoesNotStopTheCopy) {
  WriteFileBytes(Beside(u".ini"), "[DEBUG]\r\nlog=1\r\n");
  ASSERT_TRUE(RealFileSystem().ForceDirectories(Beside(u".log")));  // a folder in its place
  WriteFileBytes(dir / u"new.bin", "new");
  WriteFileBytes(dir / u"app.bin", "old");
  Run({dir / u"new.bin", dir / u"app.bin"});
  // Run has already checked that the program ended with 0, so neither the copy nor the exit code
  // suffers from the log.
  EXPECT_EQ(ReadFileBytes(dir / u"app.bin"), "new");
}

TEST_F(DebugLogEndToEnd, TheTestsLeaveNoSettingsFolderThatWasNotThereBefore) {
  Run();
  EXPECT_TRUE(RealFileSystem().DirExists(vantor));
  // The clean-up is called here rather than left to the destructor, so that its effect can still
  // be checked.
  settings_folder.CleanUp();
  // Comparing with the earlier state lets the test pass on a machine where the folder was already
  // there.
  EXPECT_EQ(Exists(vantor), settings_folder.ExistedBefore());
}

TEST(RunProgramUnderTest, LeavesNoSettingsFolderThatWasNotThereBefore) {
  test::TempDir dir;
  ChildOptions options;
  options.working_directory = dir.Path();
  options.environment.push_back({u"XDG_DATA_HOME", dir / u"home-data"});
  // Held around the run, so no other test process changes the folder
  // between the run and the look at it.
  const test::SettingsFolderGuard around(test::ChildLocalAppData(options));
  ASSERT_EQ(test::RunProgramUnderTest({}, options), 0);
  // The outer guard is still alive at this point, so a folder that has vanished was removed by
  // RunProgramUnderTest itself.
  EXPECT_EQ(Exists(around.Vantor()), around.ExistedBefore());
}

}  // namespace
}  // namespace fp
