// Runs a copy of the built program with [COPY] AllOrNothing=1 in its
// settings file in the per-user folder, and looks at the targets, the result
// file, the log and what is left in that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tests/support/child_process.h"
#include "tests/support/program_copy.h"
#include "tests/support/system_oddities.h"
#include "tests/support/temp_dir.h"

namespace fp {
namespace {

using test::Exists;
using test::JoinPath;
using test::ReadFileBytes;
using test::WriteFileBytes;

class AllOrNothingEndToEnd : public ::testing::Test, protected test::ProgramCopyWithHome {
 protected:
  AllOrNothingEndToEnd() : ProgramCopyWithHome(u"FpAll") {
    EXPECT_TRUE(RealFileSystem().ForceDirectories(vantor));
    WriteFileBytes(InVantor(u".ini"), "[DEBUG]\r\nlog=1\r\n[COPY]\r\nAllOrNothing=1\r\n");
  }
  ~AllOrNothingEndToEnd() override {
    for (const char16_t* extension : {u".ini", u".log", u".lock", u".journal"}) {
      RealFileSystem().DeleteFile(InVantor(extension));
    }
  }

  std::u16string InVantor(std::u16string_view extension) const {
    return JoinPath(vantor, name + std::u16string(extension));
  }

  // The log's lines after their date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = ReadFileBytes(InVantor(u".log"));
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      lines.push_back(log.substr(start, end - start));
    }
    return lines;
  }
  bool Logged(std::u16string_view text) const {
    const std::string wanted = EncodeText(text);
    for (const std::string& line : LogLines()) {
      if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(AllOrNothingEndToEnd, AListIsAppliedWholeOrNotAtAll) {
  // Jobs a.new -> a.txt and b.new -> b.txt (both there), c.new -> c.txt
  // (new), then d.new -> d.txt when asked for, whose source never exists.
  struct Case {
    const char* what;
    bool c_source_missing = false;
    const char16_t* read_only_source = nullptr;  // a source need not be writable
    bool missing_fourth_job = false;
  };
  const Case cases[] = {
      {"a missing source", true},
      {"every source there"},
      {"a read-only source", false, u"b.new"},
      // Its staged copy is read-only as the source is, and goes all the
      // same when the list goes back...
      {"a read-only source of a new target, then a missing source", false, u"c.new", true},
      // ...or, applied, makes the new target read-only too.
      {"a read-only source of a new target", false, u"c.new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / u"a.new", "A1");
    WriteFileBytes(dir / u"b.new", "B1");
    RealFileSystem().DeleteFile(dir / u"c.new");
    if (!c.c_source_missing) WriteFileBytes(dir / u"c.new", "C1");
    WriteFileBytes(dir / u"a.txt", "A0");
    WriteFileBytes(dir / u"b.txt", "B0");
    // A read-only c.txt an earlier case applied goes as any other file.
    ASSERT_TRUE(!Exists(dir / u"c.txt") || RealFileSystem().DeleteFile(dir / u"c.txt"));
    RealFileSystem().DeleteFile(dir / u"result.txt");
    const std::u16string list = dir / u"jobs.txt";
    std::u16string text = dir / u"result.txt" + u"\r\n";
    for (const char16_t* job : {u"a", u"b", u"c", u"d"}) {
      if (job[0] == u'd' && !c.missing_fourth_job) break;
      text += dir / (job + std::u16string(u".new")) + u"\r\n" +
              dir / (job + std::u16string(u".txt")) + u"\r\n";
    }
    WriteFileBytes(list, EncodeText(text));
    std::optional<std::filesystem::path> read_only;
    if (c.read_only_source) {
      read_only = std::filesystem::path(std::u16string(dir / c.read_only_source));
      std::filesystem::permissions(*read_only, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
    }
    ASSERT_EQ(RunChild(exe, {list}, options), 0);
    if (read_only) {
      std::filesystem::permissions(*read_only, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }

    EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
    if (c.c_source_missing || c.missing_fourth_job) {
      EXPECT_EQ(ReadFileBytes(dir / u"a.txt"), "A0");
      EXPECT_EQ(ReadFileBytes(dir / u"b.txt"), "B0");
      EXPECT_FALSE(Exists(dir / u"c.txt"));
      EXPECT_TRUE(Logged(u"Lista nie została zastosowana; żaden cel nie został zmieniony"));
    } else {
      EXPECT_EQ(ReadFileBytes(dir / u"a.txt"), "A1");
      EXPECT_EQ(ReadFileBytes(dir / u"b.txt"), "B1");
      EXPECT_EQ(ReadFileBytes(dir / u"c.txt"), "C1");
      EXPECT_TRUE(Logged(u"Lista zastosowana w całości: zadań 3"));
    }
    EXPECT_FALSE(Exists(dir / u"d.txt"));
    // Nothing of the list is left: no staged copy or backup, no journal.
    for (const std::u16string& left : dir.Names()) {
      EXPECT_FALSE(left.starts_with(u".fp-")) << Utf16ToUtf8(left);
    }
    EXPECT_FALSE(Exists(InVantor(u".journal")));
  }
  EXPECT_TRUE(RealFileSystem().DeleteFile(dir / u"c.txt"));
}

// A file an earlier job writes is that job's under every spelling the file
// system treats as one: through a link to its folder, and where names are
// compared without regard to case (Windows), in another case. A later job
// reads the earlier job's copy, and a second copy onto it replaces the
// first, as in a plain list.
TEST_F(AllOrNothingEndToEnd, AnEarlierJobsFileIsFoundUnderEverySpelling) {
  ASSERT_TRUE(RealFileSystem().ForceDirectories(dir / u"real"));
  // Names below are written with "/", joined with the system's separator.
  const auto at = [this](std::u16string spelled) {
    std::replace(spelled.begin(), spelled.end(), u'/', PathDelimiters()[0]);
    return dir / spelled;
  };
  std::error_code error;
  std::filesystem::create_directory_symlink(std::filesystem::path(std::u16string(dir / u"real")),
                                            std::filesystem::path(std::u16string(dir / u"lnk")),
                                            error);
  if (!error) {
    std::filesystem::create_symlink(std::filesystem::path(std::u16string(at(u"real/T"))),
                                    std::filesystem::path(std::u16string(dir / u"flink")), error);
  }
  const bool folder_links = !error;
  WriteFileBytes(dir / u"Probe", "p");
  const bool folds_case = Exists(dir / u"PROBE");
  struct Case {
    const char* what;
    bool needs_folder_link;  // and a link to a file
    bool needs_folded_case;
    std::vector<std::u16string> jobs;  // source, target, ...
    std::vector<std::pair<std::u16string, std::string>> after;
  };
  const Case cases[] = {
      {"read through the folder's other name",
       true,
       false,
       {u"src", u"lnk/T", u"real/T", u"U"},
       {{u"real/T", "S1"}, {u"U", "S1"}}},
      {"read through a link to the new file",
       true,
       false,
       {u"src", u"real/T", u"flink", u"U"},
       {{u"real/T", "S1"}, {u"U", "S1"}}},
      {"written again through the folder's other name",
       true,
       false,
       {u"src", u"lnk/T", u"src2", u"real/T"},
       {{u"real/T", "S2"}}},
      {"read in another case",
       false,
       true,
       {u"src.txt", u"Conf.txt", u"conf.txt", u"copy.txt"},
       {{u"Conf.txt", "S3"}, {u"copy.txt", "S3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.needs_folder_link && !folder_links) || (c.needs_folded_case && !folds_case)) continue;
    for (const char16_t* old : {u"real/T", u"U", u"Conf.txt", u"copy.txt", u"result.txt"}) {
      RealFileSystem().DeleteFile(at(old));
    }
    WriteFileBytes(dir / u"src", "S1");
    WriteFileBytes(dir / u"src2", "S2");
    WriteFileBytes(dir / u"src.txt", "S3");
    std::u16string text = dir / u"result.txt" + u"\r\n";
    for (const std::u16string& job : c.jobs) text += at(job) + u"\r\n";
    WriteFileBytes(dir / u"jobs.txt", EncodeText(text));
    ASSERT_EQ(RunChild(exe, {dir / u"jobs.txt"}, options), 0);
    for (const auto& [file, content] : c.after) {
      EXPECT_EQ(ReadFileBytes(at(file)), content) << Utf16ToUtf8(file);
    }
    EXPECT_TRUE(Logged(u"Lista zastosowana w całości: zadań 2"));
    for (const std::u16string& left : dir.Names()) {
      EXPECT_FALSE(left.starts_with(u".fp-")) << Utf16ToUtf8(left);
    }
    for (const auto& left : std::filesystem::directory_iterator(
             std::filesystem::path(std::u16string(dir / u"real")))) {
      EXPECT_FALSE(left.path().filename().u16string().starts_with(u".fp-"));
    }
  }
}

// A list whose result file is the run's journal or lock, under any
// spelling, never gets "OK" written into it, with the setting on or off:
// the journal would make every later list refused as not this program's,
// and the next list is applied as usual.
TEST_F(AllOrNothingEndToEnd, TheRunsOwnFilesAreNeverAResultFile) {
  const std::u16string linked = dir / u"state-link";
  std::error_code link_error;
  std::filesystem::create_directory_symlink(
      std::filesystem::path(vantor), std::filesystem::path(std::u16string(linked)), link_error);
  struct Case {
    const char* what;
    std::u16string result;
    bool own;  // names the journal or the lock on this system
    bool all_or_nothing;
  };
  std::vector<Case> cases = {
      {"the journal", InVantor(u".journal"), true, true},
      {"the journal, the setting off", InVantor(u".journal"), true, false},
      {"the lock", InVantor(u".lock"), true, true},
      {"the journal through its folder's parent",
       JoinPath(JoinPath(JoinPath(vantor, u".."), u"Vantor"), name + u".journal"), true, false},
      // One file on Windows; another file elsewhere, which gets its "OK".
      {"the journal in capitals", InVantor(u".JOURNAL"), test::NamesIgnoreCase(), true},
  };
  if (!link_error) {
    cases.push_back(
        {"the journal through a folder link", JoinPath(linked, name + u".journal"), true, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(InVantor(u".ini"), c.all_or_nothing
                                          ? "[DEBUG]\r\nlog=1\r\n[COPY]\r\nAllOrNothing=1\r\n"
                                          : "[DEBUG]\r\nlog=1\r\n");
    RealFileSystem().DeleteFile(InVantor(u".log"));
    WriteFileBytes(dir / u"a.new", "A1");
    WriteFileBytes(dir / u"a.txt", "A0");
    const std::u16string list = dir / u"jobs.txt";
    WriteFileBytes(
        list, EncodeText(c.result + u"\r\n" + dir / u"a.new" + u"\r\n" + dir / u"a.txt" + u"\r\n"));
    const std::string lock_before =
        Exists(InVantor(u".lock")) ? ReadFileBytes(InVantor(u".lock")) : "";
    ASSERT_EQ(RunChild(exe, {list}, options), 0);
    EXPECT_EQ(ReadFileBytes(dir / u"a.txt"), "A1");
    EXPECT_FALSE(Exists(InVantor(u".journal")));
    if (c.own) {
      if (Exists(InVantor(u".lock"))) {
        EXPECT_EQ(ReadFileBytes(InVantor(u".lock")), lock_before);
      }
      EXPECT_TRUE(Logged(u"Wynik \"OK\" utracony: nie można zapisać \"" + c.result + u"\""));
    } else {
      EXPECT_EQ(ReadFileBytes(c.result), "OK\r\n");
      RealFileSystem().DeleteFile(c.result);
    }

    // The next list is applied whole.
    WriteFileBytes(InVantor(u".ini"), "[DEBUG]\r\nlog=1\r\n[COPY]\r\nAllOrNothing=1\r\n");
    WriteFileBytes(dir / u"a.new", "A2");
    WriteFileBytes(list, EncodeText(dir / u"result.txt" + u"\r\n" + dir / u"a.new" + u"\r\n" +
                                    dir / u"a.txt" + u"\r\n"));
    ASSERT_EQ(RunChild(exe, {list}, options), 0);
    EXPECT_EQ(ReadFileBytes(dir / u"a.txt"), "A2");
    EXPECT_EQ(ReadFileBytes(dir / u"result.txt"), "OK\r\n");
  }
  std::filesystem::remove(std::filesystem::path(std::u16string(linked)), link_error);
}

}  // namespace
}  // namespace fp
