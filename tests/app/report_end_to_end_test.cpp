// Runs a copy of the built program with [COPY] ExitCodes and Report in the
// settings file beside it, on both builds, and looks at its exit codes, the
// status and job lines it leaves beside a list, and lists saved with a
// byte-order mark that name files outside any code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/run_report.h"
#include "base/unicode.h"
#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_bytes.h"

namespace fp {
namespace {

using test::Exists;
using test::JoinPath;
using test::ReadFileBytes;
using test::Utf16Le;
using test::WriteFileBytes;

class ReportEndToEnd : public ::testing::Test, protected test::ProgramCopyWithHome {
 protected:
  ReportEndToEnd() : ProgramCopyWithHome(u"FpReport") {}
  ~ReportEndToEnd() override {
    for (const char16_t* extension : {u".lock", u".journal"}) {
      RealFileSystem().DeleteFile(JoinPath(vantor, name + std::u16string(extension)));
    }
  }

 public:
  void Settings(const std::string& copy) {
    WriteFileBytes(dir / (name + u".ini"), "[COPY]\r\n" + copy);
  }

  int Run(const std::vector<std::u16string>& args) { return RunChild(exe, args, options); }

  // A list in the system's encoding (names of ASCII only) of the given
  // jobs, its result going to "res".
  std::u16string List(const std::vector<std::pair<std::u16string, std::u16string>>& jobs) {
    std::u16string text = At(u"res") + u"\r\n";
    for (const auto& [source, target] : jobs) text += At(source) + u"\r\n" + At(target) + u"\r\n";
    WriteFileBytes(At(u"jobs.txt"), Utf16ToUtf8(text));
    return At(u"jobs.txt");
  }

  std::u16string At(std::u16string_view file) const { return dir / file; }

  std::string Status() const { return ReadFileBytes(At(u"jobs.txt.status")); }
};

TEST_F(ReportEndToEnd, TheExitCodesAreTheSameOnBothSystems) {
  struct Case {
    const char* label;
    std::string settings;
    std::function<std::vector<std::u16string>(ReportEndToEnd&)> set_up;
    int code;
  };
  const auto two_jobs = [](ReportEndToEnd& t) {
    WriteFileBytes(t.At(u"a"), "A");
    return std::vector<std::u16string>{t.List({{u"a", u"x"}, {u"missing", u"y"}})};
  };
  const auto one_good_job = [](ReportEndToEnd& t) {
    WriteFileBytes(t.At(u"a"), "A");
    return std::vector<std::u16string>{t.List({{u"a", u"x"}})};
  };
  const Case cases[] = {
      {"without the setting", "", two_jobs, 0},
      {"every job done", "ExitCodes=1\r\n", one_good_job, 0},
      {"some jobs failed", "ExitCodes=1\r\n", two_jobs, 1},
      {"the list is missing", "ExitCodes=1\r\n",
       [](ReportEndToEnd& t) { return std::vector<std::u16string>{t.At(u"none.txt")}; }, 3},
      {"an all-or-nothing list applied", "ExitCodes=1\r\nAllOrNothing=1\r\n", one_good_job, 0},
      {"an all-or-nothing list not applied", "ExitCodes=1\r\nAllOrNothing=1\r\n", two_jobs, 2},
      {"the single replace done", "ExitCodes=1\r\n",
       [](ReportEndToEnd& t) {
         WriteFileBytes(t.At(u"a"), "A");
         return std::vector<std::u16string>{t.At(u"a"), t.At(u"b")};
       },
       0},
      {"the single replace not done", "ExitCodes=1\r\n",
       [](ReportEndToEnd& t) {
         return std::vector<std::u16string>{t.At(u"missing"), t.At(u"b")};
       },
       1},
  };
  for (const Case& c : cases) {
    for (const char16_t* file : {u"a", u"b", u"x", u"y", u"res", u"jobs.txt"}) {
      RealFileSystem().DeleteFile(At(file));
    }
    Settings(c.settings);
    EXPECT_EQ(Run(c.set_up(*this)), c.code) << c.label;
  }
}

TEST_F(ReportEndToEnd, AListWithAFailingJobLeavesItsStatusAndLines) {
  Settings("Report=1\r\nExitCodes=1\r\n");
  WriteFileBytes(At(u"a"), "AAAA");
  const std::u16string list = List({{u"a", u"x"}, {u"missing", u"y"}});
  EXPECT_EQ(Run({list}), 1);
  EXPECT_EQ(ReadFileBytes(At(u"res")), "OK\r\n");
  EXPECT_EQ(Status(),
            "[Progress]\r\nJobs=2\r\nDone=2\r\nFailed=1\r\nBytes=4\r\nTotalBytes=4\r\n"
            "[Result]\r\nState=finished\r\nApplied=some\r\nRestart=0\r\nExitCode=1\r\n");
  EXPECT_FALSE(Exists(At(u"jobs.txt.status.tmp")));
  const std::string lines = ReadFileBytes(At(u"jobs.txt.jobs"));
  const std::string copied = "{\"job\":1,\"source\":" + JsonString(At(u"a")) +
                             ",\"target\":" + JsonString(At(u"x")) + ",\"outcome\":\"copied\"}\n";
  ASSERT_TRUE(lines.starts_with(copied)) << lines;
  // The system's own number and its words in English: ENOENT, or
  // ERROR_FILE_NOT_FOUND, which is 2 on both.
  const std::string failed = ",\"outcome\":\"failed\",\"error\":2,\"reason\":\"";
  const size_t reason = lines.find(failed);
  ASSERT_NE(reason, std::string::npos) << lines;
  EXPECT_NE(lines[reason + failed.size()], '"') << "no reason given: " << lines;
}

// A list in a folder others may write to: links and second names planted
// under the report's names are replaced, and nothing is written through
// them into the files they lead to.
TEST_F(ReportEndToEnd, NamesPlantedBesideTheListAreNotWrittenThrough) {
  Settings("Report=1\r\nExitCodes=1\r\n");
  WriteFileBytes(At(u"a"), "AAAA");
  const std::u16string list = List({{u"a", u"x"}});
  enum class Planted { kLink, kSecondName };
  struct Plant {
    const char16_t* name;
    const char16_t* victim;
    Planted kind;
  };
  const Plant plants[] = {
      {u"jobs.txt.jobs", u"victim-lines", Planted::kLink},
      {u"jobs.txt.status.tmp", u"victim-status", Planted::kSecondName},
      {u"jobs.txt.status", u"victim-final", Planted::kLink},
  };
  std::vector<const Plant*> planted;
  for (const Plant& plant : plants) {
    WriteFileBytes(At(plant.victim), "keep");
    const std::filesystem::path victim(At(plant.victim));
    const std::filesystem::path planted_name(At(plant.name));
    std::error_code error;
    if (plant.kind == Planted::kLink) std::filesystem::create_symlink(victim, planted_name, error);
    // Without the right to make links (Windows): a second name instead.
    if (plant.kind == Planted::kSecondName || error) {
      error.clear();
      std::filesystem::create_hard_link(victim, planted_name, error);
    }
    if (!error) planted.push_back(&plant);
  }
  ASSERT_FALSE(planted.empty());
  EXPECT_EQ(Run({list}), 0);
  EXPECT_EQ(ReadFileBytes(At(u"res")), "OK\r\n");
  for (const Plant* plant : planted) {
    EXPECT_EQ(ReadFileBytes(At(plant->victim)), "keep") << Utf16ToUtf8(plant->name);
  }
  EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::path(At(u"jobs.txt.jobs"))));
  EXPECT_TRUE(ReadFileBytes(At(u"jobs.txt.jobs")).find("\"outcome\":\"copied\"") !=
              std::string::npos);
  EXPECT_TRUE(Status().find("State=finished") != std::string::npos) << Status();
  EXPECT_FALSE(Exists(At(u"jobs.txt.status.tmp")));
}

// PowerShell 5 saves a list with a mark: Set-Content -Encoding UTF8 the
// UTF-8 one, ">" UTF-16 LE. The result file is found where line 1 names it,
// and names outside the system's code page are copied.
TEST_F(ReportEndToEnd, ListsWithAByteOrderMarkNameAnyFile) {
  const std::u16string polish = u"\u017C\u00F3\u0142\u0107.txt";  // żółć.txt
  const std::u16string greek = u"\u03B1\u03B2\u03B3";
  struct Case {
    const char* label;
    std::function<std::string(const std::u16string&)> encode;
  };
  const Case cases[] = {
      {"UTF-8 mark", [](const std::u16string& text) { return "\xEF\xBB\xBF" + Utf16ToUtf8(text); }},
      {"UTF-16 LE mark", [](const std::u16string& text) { return "\xFF\xFE" + Utf16Le(text); }},
  };
  Settings("Report=1\r\nExitCodes=1\r\n");
  for (const Case& c : cases) {
    RealFileSystem().DeleteFile(At(greek));
    RealFileSystem().DeleteFile(At(u"r\u00E9sultat"));
    WriteFileBytes(At(polish), "content");
    WriteFileBytes(At(u"list.txt"), c.encode(At(u"r\u00E9sultat") + u"\r\n" + At(polish) + u"\r\n" +
                                             At(greek) + u"\r\n"));
    EXPECT_EQ(Run({At(u"list.txt")}), 0) << c.label;
    EXPECT_EQ(ReadFileBytes(At(greek)), "content") << c.label;
    EXPECT_EQ(ReadFileBytes(At(u"r\u00E9sultat")), "OK\r\n") << c.label;
    const std::string lines = ReadFileBytes(At(u"list.txt.jobs"));
    EXPECT_NE(lines.find(Utf16ToUtf8(polish)), std::string::npos) << c.label << ": " << lines;
    EXPECT_NE(lines.find(Utf16ToUtf8(greek)), std::string::npos) << c.label << ": " << lines;
  }
}

}  // namespace
}  // namespace fp
