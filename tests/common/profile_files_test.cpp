// Tests of the profile files, the system's and the program's own.

#include "platform/profile_files.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "common/ini_file.h"
#include "common/text_profile_files.h"
#include "platform/text_encoding.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/temp_dir.h"

// One table of cases for the system's profile functions (Windows) and this
// program's own reader and writer (elsewhere): both builds must give the
// same answers.

namespace fp {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::string Joined(const std::vector<std::u16string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ',';
    text += Utf16ToUtf8(name);
  }
  return text;
}

class ProfileFilesTest : public ::testing::Test {
 protected:
  ProfileFiles& profiles = RealProfileFiles();
  TempDir dir;
  const std::u16string file = dir / u"t.ini";
};

constexpr char kSample[] =
    "top=1\r\n"
    "[Sec]\r\n"
    "a = 1 \r\n"
    "  b=\" quoted \"\r\n"
    "c='x'\r\n"
    "d=\"mis'\r\n"
    "e=\"\r\n"
    "f=\"\"\r\n"
    "g = \"a\" b \"\r\n"
    "h=\t tab \t\r\n"
    "i=a ; not a comment\r\n"
    "; comment=1\r\n"
    "noequals\r\n"
    "A=duplicate\r\n"
    "=no name\r\n"
    "#hash=3\r\n"
    "  [ Spaced ]  trailing text\r\n"
    "s=1\r\n"
    "[Broken\r\n"
    "y=still in Spaced\r\n"
    "[sec]\r\n"
    "z=in the second [sec]\r\n"
    "[E]]\r\n"
    "e=1\r\n"
    "[Empty]\r\n";

TEST_F(ProfileFilesTest, ReadsValuesByTheProfileRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  };
  const Case cases[] = {
      {"Sec", "a", "def", "1"},                  // blanks around the value go
      {"SEC", "A", "def", "1"},                  // any case; the first of two keys wins
      {" Sec ", " a ", "def", "1"},              // blanks around the asked names do not count
      {"Sec", "b", "def", " quoted "},           // quotes go, blanks inside them stay
      {"Sec", "c", "def", "x"},                  // single quotes too
      {"Sec", "d", "def", "\"mis'"},             // quotes that do not match stay
      {"Sec", "e", "def", "\""},                 // a lone quote stays
      {"Sec", "f", "def", ""},                   // an empty quoted value is empty, not missing
      {"Sec", "g", "def", "a\" b "},             // only the outer pair goes
      {"Sec", "h", "def", "tab"},                // tabs are blanks
      {"Sec", "i", "def", "a ; not a comment"},  // no comments after a value
      {"Sec", "; comment", "def", "1"},          // a comment line is still read by its name
      {"Sec", "noequals", "def", "def"},         // a bare name has no value
      {"Sec", "#hash", "def", "3"},
      {"Sec", "", "def", "no name"},
      {"Sec", "z", "def", "def"},  // the first of two sections wins
      {"Sec", "missing", "def", "def"},
      {"Missing", "a", "def", "def"},
      {"", "top", "def", "1"},                    // lines before the first section
      {"Spaced", "s", "def", "1"},                // the section name is trimmed
      {"Spaced", "y", "def", "still in Spaced"},  // "[" without "]" is no section
      {"Broken", "y", "def", "def"},
      {"E]", "e", "def", "1"},  // the name runs to the last "]"
      {"Empty", "k", "def", "def"},
      {"Sec", "missing", "  def with blanks  ", "  def with blanks"},
      {"Sec", "missing", "\"def\"", "def"},
      {"Sec", "missing", "'q'", "q"},
      {"Sec", "missing", "", ""},
  };
  WriteFileBytes(file, kSample);
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(profiles.ReadString(file, U16(c.section), U16(c.key), U16(c.def))),
              c.expected)
        << "[" << c.section << "] " << c.key;
  }
}

TEST_F(ProfileFilesTest, ListsTheKeysOfTheFirstMatchingSectionInFileOrder) {
  struct Case {
    const char* section;
    const char* expected;
  };
  const Case cases[] = {
      // Bare names, empty names and comment lines are no keys; duplicates are.
      {"Sec", "a,b,c,d,e,f,g,h,i,A,#hash"},
      {"sec", "a,b,c,d,e,f,g,h,i,A,#hash"},
      {"", "top"},
      {"Spaced", "s,y"},
      {"Empty", ""},
      {"Missing", ""},
  };
  WriteFileBytes(file, kSample);
  for (const auto& c : cases) {
    EXPECT_EQ(Joined(profiles.ReadSectionKeys(file, U16(c.section))), c.expected) << c.section;
  }
}

TEST_F(ProfileFilesTest, ReadsFilesOfEveryShape) {
  EXPECT_EQ(profiles.ReadString(file, u"S", u"k", u"def"), u"def");  // no file
  EXPECT_TRUE(profiles.ReadSectionKeys(file, u"S").empty());

  const std::pair<const char*, const char*> files[] = {
      {"[S]\r\nk=v", "v"},                  // no line break at the end
      {"[S]\nk=v\n", "v"},                  // LF only
      {"", "def"},                          // empty file
      {"\r\n\r\n[S]\r\n\r\nk=v\r\n", "v"},  // blank lines
  };
  for (const auto& [content, expected] : files) {
    WriteFileBytes(file, content);
    EXPECT_EQ(Utf16ToUtf8(profiles.ReadString(file, u"S", u"k", u"def")), expected) << content;
  }
}

TEST_F(ProfileFilesTest, CutsLongValuesTo2047Characters) {
  WriteFileBytes(file, "[S]\r\nk=" + std::string(3000, 'x') + "\r\n");
  EXPECT_EQ(profiles.ReadString(file, u"S", u"k", u""), std::u16string(2047, u'x'));
}

TEST_F(ProfileFilesTest, WritesCreateWhatIsMissingAndKeepTheOtherLines) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  const char* const two = "[S]\r\na=1\r\n[T]\r\nb=2\r\n";
  const Case cases[] = {
      {nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {two, "s", "A", "new", "[S]\r\na=new\r\n[T]\r\nb=2\r\n"},  // the file's spelling stays
      {two, "S", "c", "3", "[S]\r\na=1\r\nc=3\r\n[T]\r\nb=2\r\n"},
      {two, "U", "u", "x", "[S]\r\na=1\r\n[T]\r\nb=2\r\n[U]\r\nu=x\r\n"},
      {two, "T", "e", "", "[S]\r\na=1\r\n[T]\r\nb=2\r\ne=\r\n"},
      {"[S]\r\na=1", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
      {"; head\r\n[S]\r\na=1\r\n; c\r\n[T]\r\n", "S", "b", "2",
       "; head\r\n[S]\r\na=1\r\n; c\r\nb=2\r\n[T]\r\n"},
      {"[S]\r\na=1\r\n[T]\r\n[S]\r\nd=4\r\n", "S", "d", "5",
       "[S]\r\na=1\r\nd=5\r\n[T]\r\n[S]\r\nd=4\r\n"},  // into the first of two sections
      {"[S]\r\na=1\r\na=2\r\n", "S", "a", "3", "[S]\r\na=3\r\na=2\r\n"},
  };
  for (const auto& c : cases) {
    test::TempDir here;
    const std::u16string name = here / u"w.ini";
    if (c.before) WriteFileBytes(name, c.before);
    EXPECT_TRUE(profiles.WriteString(name, U16(c.section), U16(c.key), U16(c.value)))
        << (c.before ? c.before : "(no file)");
    EXPECT_EQ(ReadFileBytes(name), c.after) << (c.before ? c.before : "(no file)");
    EXPECT_EQ(Utf16ToUtf8(profiles.ReadString(name, U16(c.section), U16(c.key), u"def")), c.value);
  }
}

#ifndef _WIN32
// The system's own profile functions rewrite a file from what they parsed;
// ours changes only the line it writes, so a hand-edited file keeps its
// spacing, its blank lines and its line breaks.
TEST_F(ProfileFilesTest, WriteLeavesEveryOtherLineByteForByte) {
  WriteFileBytes(file, "# notes\n\n[S]\na = 1 \n\n[T]\n  b = 2\n");
  EXPECT_TRUE(profiles.WriteString(file, u"S", u"c", u"3"));
  EXPECT_TRUE(profiles.WriteString(file, u"T", u"B", u"4"));
  EXPECT_EQ(ReadFileBytes(file), "# notes\n\n[S]\na = 1 \nc=3\n\n[T]\nb=4\n");
}

TEST_F(ProfileFilesTest, TextIsUtf8AndNamesIgnoreCaseBeyondAscii) {
  WriteFileBytes(file, "[Ścieżki]\r\nKłucz=zażółć\r\n");
  EXPECT_EQ(profiles.ReadString(file, U16("ŚCIEŻKI"), U16("kŁUCZ"), u""), U16("zażółć"));
  EXPECT_TRUE(profiles.WriteString(file, U16("ścieżki"), U16("nowy"), U16("gęś")));
  EXPECT_EQ(ReadFileBytes(file), "[Ścieżki]\r\nKłucz=zażółć\r\nnowy=gęś\r\n");
}
#endif

TEST_F(ProfileFilesTest, RefusedWritesReportFalse) {
  EXPECT_FALSE(profiles.WriteString(test::JoinPath(dir / u"no-dir", u"x.ini"), u"S", u"k", u"v"));
  EXPECT_FALSE(profiles.WriteString(dir.Path(), u"S", u"k", u"v"));  // a directory
}

// The program's own engine, on both builds: the rules the system's profile
// functions leave open, and what it does with input of any size.
class TextProfileFilesTest : public ::testing::Test {
 protected:
  test::MemoryFileSystem files;
  TextProfileFiles profiles{files};
  std::string Read(const std::string& section, const std::string& key) {
    return Utf16ToUtf8(profiles.ReadString(u"f.ini", U16(section), U16(key), u"def"));
  }
};

TEST_F(TextProfileFilesTest, AByteOrderMarkIsSkippedAtTheStartOfTheFileOnly) {
  const std::string bom = EncodeText(u"\uFEFF");
  if (DecodeText(bom) != u"\uFEFF") GTEST_SKIP() << "the text encoding cannot hold U+FEFF";
  files.AddFile(u"f.ini", bom + "top=1\r\n[S]\r\n" + bom + "k=2\r\n");
  EXPECT_EQ(Read("", "top"), "1");
  EXPECT_EQ(Read("S", "k"), "def");  // elsewhere the mark is part of the name
  EXPECT_EQ(profiles.ReadString(u"f.ini", u"S", u"\uFEFFk", u"def"), u"2");
  // A written key holding the mark reads back and is found again by the
  // next write instead of being added once more.
  const std::u16string marked = u"\uFEFFm";
  for (const char16_t* value : {u"a", u"b"}) {
    EXPECT_TRUE(profiles.WriteString(u"f.ini", u"S", marked, value));
    EXPECT_EQ(profiles.ReadString(u"f.ini", u"S", marked, u"def"), value);
  }
  EXPECT_EQ(files.Content(u"f.ini"), bom + "top=1\r\n[S]\r\n" + bom + "k=2\r\n" + bom + "m=b\r\n");
  // Writing the first line keeps the mark before it, and so does a new
  // first line: after the mark, a header must stay a header.
  EXPECT_TRUE(profiles.WriteString(u"f.ini", u"", u"top", u"3"));
  EXPECT_EQ(files.Content(u"f.ini").substr(0, bom.size() + 8), bom + "top=3\r\n[");
  files.AddFile(u"f.ini", bom + "[S]\r\nk=v\r\n");
  EXPECT_TRUE(profiles.WriteString(u"f.ini", u"", u"new", u"1"));
  EXPECT_EQ(files.Content(u"f.ini"), bom + "new=1\r\n[S]\r\nk=v\r\n");
  EXPECT_EQ(Read("S", "k"), "v");
}

TEST_F(TextProfileFilesTest, LongLinesAreReadByTheirHead) {
  const size_t head = TextProfileFiles::kLineHead;
  const std::string many(3 * head, 'x');
  struct Case {
    const char* label;
    std::string content;
    std::string section;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"long value cut", "[S]\nk=" + many + "\n", "S", "k", std::string(2047, 'x')},
      {"quotes around a long value go", "[S]\nk= \"" + many + "\"  \r\n", "S", "k",
       std::string(2047, 'x')},
      {"a quote only at the start stays", "[S]\nk=\"" + many + "\n", "S", "k",
       std::string(1, '"').append(2046, 'x')},
      {"blanks before a long line do not count", std::string(2 * head, ' ') + "[S]\nk=v", "S", "k",
       "v"},
      {"a long header still ends a section", "[S]\n[" + many + "]\nk=v\n", "S", "k", "def"},
      {"a long header is nobody's name", "[" + many + "]\nk=v\n", many, "k", "def"},
      {"a header cut before its \"]\" is still one", "[S]\n[T" + many + "]\nk=v\n", "S", "k",
       "def"},
      {"a long '[' line without \"]\" is ignored", "[S]\n[" + many + "\nk=v\n", "S", "k", "v"},
      {"a long name matches nothing", "[S]\n" + many + "=v\nk=w\n", "S", "k", "w"},
      {"lines after a long one", "[S]\na=" + many + "\nk=v", "S", "k", "v"},
  };
  for (const auto& c : cases) {
    files.AddFile(u"f.ini", c.content);
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.label;
  }
  files.AddFile(u"f.ini", "[S]\na=1\n" + many + "=2\nb=" + many + "\n");
  EXPECT_EQ(profiles.ReadSectionKeys(u"f.ini", u"S"), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(TextProfileFilesTest, LinesAcrossTheReadingPiecesReadWhole) {
  // Enough short lines that some straddle every boundary of the pieces the
  // file is read in, with blanks that may fall on either side of one.
  std::string content = "[S]\r\n";
  std::vector<std::u16string> expected;
  for (int i = 0; i < 30000; ++i) {
    const std::string key = "key" + std::to_string(i);
    content += "  " + key + " = v" + std::to_string(i) + "\r\n";
    expected.push_back(U16(key));
  }
  files.AddFile(u"f.ini", content);
  EXPECT_EQ(profiles.ReadSectionKeys(u"f.ini", u"S"), expected);
  EXPECT_EQ(Read("S", "KEY29999"), "v29999");
  EXPECT_TRUE(profiles.WriteString(u"f.ini", u"S", u"key29999", u"new"));
  EXPECT_EQ(Read("S", "key29999"), "new");
  EXPECT_EQ(Read("S", "key0"), "v0");
}

TEST_F(TextProfileFilesTest, WritesKeepLongLinesAndRefuseNamesTooLongToReadBack) {
  const std::string long_line = std::string("x=").append(3 * TextProfileFiles::kLineHead, 'y');
  files.AddFile(u"f.ini", "[S]\r\n" + long_line + "\r\n[T]\r\n");
  EXPECT_TRUE(profiles.WriteString(u"f.ini", u"S", u"k", u"v"));
  EXPECT_EQ(files.Content(u"f.ini"), "[S]\r\n" + long_line + "\r\nk=v\r\n[T]\r\n");

  const std::u16string too_long(TextProfileFiles::kLongestWrittenName, u'n');
  EXPECT_EQ(profiles.WriteString(u"f.ini", u"S", too_long, u"v").error(),
            std::errc::invalid_argument);
  EXPECT_EQ(profiles.WriteString(u"f.ini", too_long, u"k", u"v").error(),
            std::errc::invalid_argument);
  const std::u16string longest(TextProfileFiles::kLongestWrittenName - 1, u'n');
  EXPECT_TRUE(profiles.WriteString(u"f.ini", u"S", longest, u"v"));
  EXPECT_EQ(profiles.ReadString(u"f.ini", u"S", longest, u"def"), u"v");
}

TEST_F(TextProfileFilesTest, ARefusedWriteGivesTheSystemsReason) {
  using Op = test::MemoryFileSystem::Op;
  files.Fail(Op::kCreate, u"locked.ini");
  EXPECT_EQ(profiles.WriteString(u"locked.ini", u"S", u"k", u"v").error(),
            std::errc::permission_denied);
  files.Fail(Op::kWrite, u"full.ini");
  EXPECT_EQ(profiles.WriteString(u"full.ini", u"S", u"k", u"v").error(),
            std::errc::no_space_on_device);
}

TEST_F(TextProfileFilesTest, AFileThatFailsToReadGivesDefaultsAndIsNotOverwritten) {
  const std::string content = std::string("[S]\r\nk=v\r\n").append(200000, ';').append("\r\n");
  files.AddFile(u"f.ini", content);
  files.FailReadsAfter(100000);
  EXPECT_EQ(Read("S", "missing"), "def");
  EXPECT_TRUE(profiles.ReadSectionKeys(u"f.ini", u"S").empty());
  // The read's own reason comes back.
  EXPECT_EQ(profiles.WriteString(u"f.ini", u"S", u"k", u"w").error(), std::errc::io_error);
  EXPECT_EQ(files.Content(u"f.ini"), content);
}

TEST(IniFile, ReadsThroughTheProfileServicesAndRaisesOnRefusedWrites) {
  TempDir dir;
  IniFile ini(RealProfileFiles(), dir / u"s.ini");
  WriteFileBytes(ini.FileName(), "[S]\r\non=$A\r\noff=0\r\nword=yes\r\nbig=99999999999\r\n");
  EXPECT_EQ(ini.ReadInteger(u"S", u"on", 7), 10);
  EXPECT_EQ(ini.ReadInteger(u"S", u"big", 7), 7);
  EXPECT_TRUE(ini.ReadBool(u"S", u"on", false));
  EXPECT_FALSE(ini.ReadBool(u"S", u"off", true));
  EXPECT_TRUE(ini.ReadBool(u"S", u"word", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool(u"S", u"word", false));
  EXPECT_TRUE(ini.ReadBool(u"S", u"missing", true));
  EXPECT_EQ(Joined(ini.ReadSection(u"S")), "on,off,word,big");
  ini.WriteString(u"S", u"new", u"v");
  EXPECT_EQ(ini.ReadString(u"S", u"new", u""), u"v");

  IniFile refused(RealProfileFiles(), test::JoinPath(dir / u"no-dir", u"x.ini"));
  try {
    refused.WriteString(u"S", u"k", u"v");
    FAIL() << "no error raised";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(error.Message(), u"Unable to write to " + refused.FileName());
    EXPECT_TRUE(error.Reason()) << "the system's reason travels with the error";
  }
}

}  // namespace
}  // namespace fp
