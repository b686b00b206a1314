#include "platform/profile_files.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "common/ini_file.h"
#include "common/text_profile_files.h"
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
  }
}

}  // namespace
}  // namespace fp
