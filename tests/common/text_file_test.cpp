#include "common/text_file.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/strings.h"
#include "platform/text_encoding.h"
#include "tests/support/memory_file_system.h"

namespace fp {
namespace {

// Reads every line the way the job list is read: while not at the end.
std::vector<std::u16string> Lines(test::MemoryFileSystem& fs) {
  TextReader reader(fs, u"list");
  std::vector<std::u16string> lines;
  while (!reader.Eof()) lines.push_back(reader.ReadLine());
  return lines;
}

struct LineCase {
  const char* label;
  std::string bytes;
  std::vector<std::u16string> lines;
};

TEST(TextReader, SplitsLinesByTheTextFileRules) {
  const LineCase cases[] = {
      {"empty file", "", {}},
      {"CR LF", "a\r\nb\r\n", {u"a", u"b"}},
      {"LF only", "a\nb\n", {u"a", u"b"}},
      {"no final ending", "a\r\nb", {u"a", u"b"}},
      {"blank lines count", "a\n\nb\n", {u"a", u"", u"b"}},
      {"trailing blank line", "a\r\n\r\n", {u"a", u""}},
      {"CR before end of file dropped", "a\r", {u"a"}},
      {"lone CR dropped, reading goes on", "a\rb\nc", {u"ab", u"c"}},
      {"Ctrl-Z at line start ends the file",
       "a\n\x1A"
       "b\n",
       {u"a"}},
      {"Ctrl-Z ends a line and is consumed",
       "a\x1A"
       "b\n",
       {u"a", u"b"}},
      {"CR before Ctrl-Z dropped", "a\r\x1A", {u"a"}},
      {"byte-order mark kept", "\xEF\xBB\xBFr\n", {DecodeText("\xEF\xBB\xBFr")}},
      {"long line", std::string(200000, 'x') + "\n", {std::u16string(200000, u'x')}},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem fs;
    fs.AddFile(u"list", c.bytes);
    EXPECT_EQ(Lines(fs), c.lines) << c.label;
  }
}

TEST(TextReader, ReadingPastTheEndGivesEmptyLines) {
  test::MemoryFileSystem fs;
  fs.AddFile(u"list", "only\n");
  TextReader reader(fs, u"list");
  EXPECT_EQ(reader.ReadLine(), u"only");
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(reader.ReadLine(), u"");
}

TEST(TextReader, FailuresRaiseInOutErrors) {
  test::MemoryFileSystem fs;
  EXPECT_THROW(TextReader(fs, u"missing"), EInOutError);
  fs.AddFile(u"list", std::string(100000, 'x') + "\n");
  fs.FailReadsAfter(70000);
  TextReader reader(fs, u"list");
  EXPECT_THROW(reader.ReadLine(), EInOutError);
}

TEST(TextWriter, WritesLinesEndedByCrLf) {
  test::MemoryFileSystem fs;
  fs.AddFile(u"out", "previous content");
  TextWriter writer = TextWriter::Create(fs, u"out");
  writer.WriteLine(u"OK");
  writer.WriteLine(u"");
  writer.Close();
  EXPECT_EQ(fs.Content(u"out"), "OK\r\n\r\n");
}

TEST(TextWriter, AppendNeedsAnExistingFile) {
  test::MemoryFileSystem fs;
  EXPECT_THROW(TextWriter::Append(fs, u"log"), EInOutError);
  fs.AddFile(u"log", "a\r\n");
  TextWriter writer = TextWriter::Append(fs, u"log");
  writer.WriteLine(u"b");
  writer.Close();
  EXPECT_EQ(fs.Content(u"log"), "a\r\nb\r\n");
}

TEST(TextWriter, WriteFailuresRaise) {
  test::MemoryFileSystem fs;
  fs.Fail(test::MemoryFileSystem::Op::kWrite);
  TextWriter writer = TextWriter::Create(fs, u"out");
  EXPECT_THROW(writer.WriteLine(u"OK"), EInOutError);
  fs.CloseStandardOutput();
  EXPECT_THROW(TextWriter::StandardOutput(fs), EInOutError);
}

}  // namespace
}  // namespace fp
