// Tests of reading and writing text files line by line.

#include "common/text_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/exceptions.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "platform/name_limits.h"
#include "platform/text_encoding.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/text_bytes.h"

namespace fp {
namespace {

using test::Utf16Le;

// Reads every line the way the job list is read: while not at the end.
std::vector<std::u16string> Lines(test::MemoryFileSystem& fs) {
  TextReader reader(fs, u"list");
  // Eof is asked before each ReadLine, so an empty file gives an empty list and not one empty
  // line.
  std::vector<std::u16string> lines;
  while (!reader.Eof()) lines.push_back(reader.ReadLine());
  return lines;
}

// The input is a std::string so that a case can hold NUL bytes; such a case passes the length too,
// since a plain literal would end at the first NUL.
struct LineCase {
  const char* label;
  std::string bytes;
  std::vector<std::u16string> lines;
};

TEST(TextReader, SplitsLinesByTheTextFileRules) {
  // Ctrl-Z, byte 1A, plays two parts: first on a line it ends the file, but after text it ends
  // only that line, so "a", 1A, "b" gives "a" and "b". The literals are split after \x1A because
  // the hex escape would otherwise take the "b" as one more digit. A line ending that closes the
  // file starts no further line, so "a\nb\n" gives two lines, not three.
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
      {"a mark after the start is text", "r\n\xEF\xBB\xBFs\n", {u"r", DecodeText("\xEF\xBB\xBFs")}},
      {"longest name kept",
       std::string(kLongestNameBytes, 'x') + "\nb",
       {std::u16string(kLongestNameBytes, u'x'), u"b"}},
      {"CRs do not count towards the length",
       std::string(kLongestNameBytes, 'x') + std::string(100, '\r') + "\nb",
       {std::u16string(kLongestNameBytes, u'x'), u"b"}},
      // Longer lines and NUL bytes cannot be names; the lines after them are
      // read as usual.
      {"one byte too long",
       std::string(kLongestNameBytes + 1, 'x') + "\nb",
       {TextReader::UnnameableLine(), u"b"}},
      {"far too long",
       "a\n" + std::string(3'000'000, 'x') + "\r\nb\r\n",
       {u"a", TextReader::UnnameableLine(), u"b"}},
      {"NUL byte", std::string("a\0b\nc", 5), {TextReader::UnnameableLine(), u"c"}},
  };
  for (const auto& c : cases) {
    // A new file system for each case keeps one case's list from reaching the next; the name must
    // be the one Lines opens.
    test::MemoryFileSystem fs;
    fs.AddFile(u"list", c.bytes);
    EXPECT_EQ(Lines(fs), c.lines) << c.label;
  }
}

// A list saved with a byte-order mark (PowerShell 5's Set-Content -Encoding
// UTF8 and its ">") is read in the mark's encoding, the mark being no part
// of the result file's name; names keep characters of any code page.
TEST(TextReader, AByteOrderMarkSetsTheEncodingAndIsNoPartOfTheFirstLine) {
  const std::u16string polish = u"\u017C\u00F3\u0142\u0107.txt";  // żółć.txt
  // The clef takes two UTF-16 units and four UTF-8 bytes, so both encodings must carry a character
  // longer than one unit.
  const std::u16string clef = u"\U0001D11E";                      // beyond the BMP
  // The length limit counts a name's UTF-8 bytes even when the list is UTF-16. Each U+00F3 takes
  // two bytes, so with a limit of 10, six of them make 12 bytes and are refused, though they are
  // only six units. An odd last byte becomes a low surrogate: "b" is 62, giving U+DC62. Unmarked
  // text goes through DecodeText, hence its use for the big-endian case, while a UTF-8 mark calls
  // for Utf8ToUtf16 whatever the system's encoding.
  const LineCase cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBFres\r\nsrc\r\n", {u"res", u"src"}},
      {"UTF-8 mark, Polish names",
       "\xEF\xBB\xBF" + Utf16ToUtf8(polish) + "\n" + Utf16ToUtf8(clef),
       {polish, clef}},
      {"UTF-8 mark only", "\xEF\xBB\xBF", {}},
      {"UTF-8 mark, invalid bytes kept as escapes", "\xEF\xBB\xBF\xFFz\n", {Utf8ToUtf16("\xFFz")}},
      {"UTF-16 mark", "\xFF\xFE" + Utf16Le(u"res\r\nsrc\r\ntgt\r\n"), {u"res", u"src", u"tgt"}},
      {"UTF-16 mark, names of any script",
       "\xFF\xFE" + Utf16Le(polish + u"\n" + clef + u"\n"),
       {polish, clef}},
      {"UTF-16 mark, blank lines count", "\xFF\xFE" + Utf16Le(u"a\n\nb"), {u"a", u"", u"b"}},
      {"UTF-16 mark, lone CR dropped", "\xFF\xFE" + Utf16Le(u"a\rb\nc"), {u"ab", u"c"}},
      {"UTF-16 mark, Ctrl-Z at a line start ends the file",
       "\xFF\xFE" + Utf16Le(u"a\n\x1A"
                            u"b\n"),
       {u"a"}},
      {"UTF-16 mark, Ctrl-Z ends a line",
       "\xFF\xFE" + Utf16Le(u"a\x1A"
                            u"b"),
       {u"a", u"b"}},
      // A byte of 0A or 1A inside a unit ends nothing.
      {"UTF-16 mark, line-end bytes inside units",
       "\xFF\xFE" + Utf16Le(u"\u0A0A\u1A00\n"),
       {u"\u0A0A\u1A00"}},
      {"UTF-16 mark, odd last byte kept as its escape",
       "\xFF\xFE" + Utf16Le(u"a\n") + "b",
       {u"a", u"\xDC62"}},
      {"UTF-16 mark, NUL unit",
       "\xFF\xFE" + Utf16Le(std::u16string(u"a\0b\nc", 5)),
       {TextReader::UnnameableLine(), u"c"}},
      {"UTF-16 mark, longest name kept",
       "\xFF\xFE" + Utf16Le(std::u16string(kLongestNameBytes, u'x') + u"\nb"),
       {std::u16string(kLongestNameBytes, u'x'), u"b"}},
      {"UTF-16 mark, one unit too long",
       "\xFF\xFE" + Utf16Le(std::u16string(kLongestNameBytes + 1, u'x') + u"\nb"),
       {TextReader::UnnameableLine(), u"b"}},
      {"UTF-16 mark, too long in UTF-8",
       "\xFF\xFE" + Utf16Le(std::u16string(kLongestNameBytes / 2 + 1, u'\u00F3') + u"\nb"),
       {TextReader::UnnameableLine(), u"b"}},
      {"UTF-16 big-endian mark is no mark", "\xFE\xFFr\n", {DecodeText("\xFE\xFFr")}},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem fs;
    fs.AddFile(u"list", c.bytes);
    EXPECT_EQ(Lines(fs), c.lines) << c.label;
  }
}

// The mark and the units may arrive split between reads: read one byte at
// a time, and three at a time, a list reads as it does whole.
TEST(TextReader, MarksAndUnitsSplitBetweenReadsAreJoined) {
  // Pieces of three split the UTF-16 bytes as FF FE 72, 00 42 01, 0D 00 0A, so the first cuts "r"
  // in half and the third cuts the line feed. In UTF-8 the mark fills the first piece exactly, and
  // the third, 0D 0A C4, ends inside U+0107.
  const std::string utf16 = "\xFF\xFE" + Utf16Le(u"r\u0142\r\n\u0107\nz");
  const std::string utf8 = "\xEF\xBB\xBF" + Utf16ToUtf8(u"r\u0142\r\n\u0107\nz");
  for (const std::string& bytes : {utf16, utf8}) {
    for (const size_t piece : {size_t{1}, size_t{3}}) {
      test::MemoryFileSystem fs;
      fs.AddFile(u"list", bytes);
      fs.ReadInPieces(piece);
      EXPECT_EQ(Lines(fs), (std::vector<std::u16string>{u"r\u0142", u"\u0107", u"z"}))
          << "pieces of " << piece << (bytes == utf8 ? ", UTF-8" : ", UTF-16");
    }
  }
}

TEST(TextReader, TheSystemRefusesAnUnnameableLineAsAName) {
  // The marker for a bad line is itself too long once encoded, so code that passes it on as a name
  // gets an ordinary failure and cannot hit an existing file.
  EXPECT_GT(EncodeText(TextReader::UnnameableLine()).size(), kLongestNameBytes);
  // This needs the real file system, as the in-memory one would not show what the system refuses.
  EXPECT_EQ(RealFileSystem().CreateWrite(TextReader::UnnameableLine()), nullptr);
  EXPECT_FALSE(RealFileSystem().FileExists(TextReader::UnnameableLine()));
}

TEST(TextReader, ReadingPastTheEndGivesEmptyLines) {
  test::MemoryFileSystem fs;
  fs.AddFile(u"list", "only\n");
  TextReader reader(fs, u"list");
  EXPECT_EQ(reader.ReadLine(), u"only");
  // The line feed was taken along with the line, so the end is known at once, without another
  // read.
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(reader.ReadLine(), u"");
}

TEST(TextWriter, WritesLinesEndedByCrLf) {
  test::MemoryFileSystem fs;
  // Create must drop the old content, since any remainder would show up after the new lines.
  fs.AddFile(u"out", "previous content");
  TextWriter writer = TextWriter::Create(fs, u"out");
  writer.WriteLine(u"OK");
  writer.WriteLine(u"");
  // The content is compared only after Close, so the test does not depend on when the writer hands
  // its text over.
  writer.Close();
  EXPECT_EQ(fs.Content(u"out"), "OK\r\n\r\n");
}

TEST(TextWriter, AppendNeedsAnExistingFile) {
  test::MemoryFileSystem fs;
  // Append does not create a file as Create does; once the log exists, the same call succeeds and
  // writes after its last byte.
  EXPECT_THROW(TextWriter::Append(fs, u"log"), EInOutError);
  fs.AddFile(u"log", "a\r\n");
  TextWriter writer = TextWriter::Append(fs, u"log");
  writer.WriteLine(u"b");
  writer.Close();
  EXPECT_EQ(fs.Content(u"log"), "a\r\nb\r\n");
}

// Every failure raises EInOutError with what was being done, to which file,
// and the reason the file service gave, untouched.
TEST(TextFile, FailuresCarryTheOperationTheNameAndTheSystemsReason) {
  using Op = test::MemoryFileSystem::Op;
  // Each act sets up its own fault and then triggers it, so a case needs nothing beyond a new file
  // system.
  struct Case {
    const char* label;
    std::function<void(test::MemoryFileSystem&)> act;
    std::u16string operation;
    std::u16string name;
    std::errc reason;
  };
  const Case cases[] = {
      {"open a missing list", [](auto& fs) { TextReader(fs, u"missing"); }, u"open", u"missing",
       std::errc::no_such_file_or_directory},
      {"open a refused list",
       [](auto& fs) {
         // The file has to exist, or the reason would be a missing file and not the refusal.
         fs.AddFile(u"list", "a\n");
         fs.Fail(Op::kRead, u"list");
         TextReader(fs, u"list");
       },
       u"open", u"list", std::errc::permission_denied},
      {"read part way",
       [](auto& fs) {
         // The single line is 100000 bytes long and reads fail after 70000, so ReadLine meets the
         // failure before it can find the line's end.
         fs.AddFile(u"list", std::string(100000, 'x') + "\n");
         fs.FailReadsAfter(70000);
         TextReader(fs, u"list").ReadLine();
       },
       u"read", u"list", std::errc::io_error},
      {"create",
       [](auto& fs) {
         fs.Fail(Op::kCreate, u"out");
         TextWriter::Create(fs, u"out");
       },
       u"create", u"out", std::errc::permission_denied},
      {"append to a missing file", [](auto& fs) { TextWriter::Append(fs, u"log"); }, u"append to",
       u"log", std::errc::no_such_file_or_directory},
      {"write",
       [](auto& fs) {
         // Only writing fails here, so Create succeeds and the error has to come out of WriteLine.
         fs.Fail(Op::kWrite);
         TextWriter::Create(fs, u"out").WriteLine(u"OK");
       },
       u"write to", u"out", std::errc::no_space_on_device},
      {"write after close",
       [](auto& fs) {
         TextWriter writer = TextWriter::Create(fs, u"out");
         writer.Close();
         // The writer must still know its file's name after Close, because the error has to report
         // it.
         writer.WriteLine(u"OK");
       },
       u"write to", u"out", std::errc::bad_file_descriptor},
  };
  for (const auto& c : cases) {
    test::MemoryFileSystem fs;
    try {
      c.act(fs);
      // ADD_FAILURE records the miss and lets the loop go on, where FAIL would end the test and
      // skip the remaining cases.
      ADD_FAILURE() << c.label << ": nothing raised";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Operation(), c.operation) << c.label;
      EXPECT_EQ(error.Name(), c.name) << c.label;
      // The reason is an error_code compared with an errc, so a system-specific code matches too
      // if it maps to the same condition.
      EXPECT_EQ(error.Reason(), c.reason) << c.label;
    }
  }
}

// Having no standard output is no failure of the system's: no reason.
TEST(TextWriter, NoStandardOutputRaisesWithoutAReason) {
  test::MemoryFileSystem fs;
  // The stream has to be closed before StandardOutput is called, as that call is the one expected
  // to raise.
  fs.CloseStandardOutput();
  try {
    TextWriter::StandardOutput(fs);
    ADD_FAILURE() << "nothing raised";
  } catch (const EInOutError& error) {
    // There is no file name to report, so this phrase takes its place in the error.
    EXPECT_EQ(error.Name(), u"standard output");
    EXPECT_FALSE(error.Reason());
  }
}

}  // namespace
}  // namespace fp
