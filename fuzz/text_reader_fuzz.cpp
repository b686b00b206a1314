// The job-list line reader (with either byte-order mark or none), fed in
// pieces of random sizes with read errors injected: the lines are those of
// a plain reading of the text file rules, never hold a line break, and
// after a read error what was read is a prefix of them.

#include <algorithm>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/unicode.h"
#include "common/text_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/piecewise_file_system.h"
#include "platform/name_limits.h"
#include "platform/text_encoding.h"

namespace {

// The rules read plainly over the whole content: a line ends at LF, Ctrl-Z
// or the end; CRs are dropped; a Ctrl-Z where a line would start ends the
// file; a line that cannot be a name comes back as the unnameable text. A
// UTF-8 mark at the start makes the lines UTF-8, a UTF-16 LE mark makes the
// same rules hold for units.
std::vector<std::u16string> Reference(const std::string& content) {
  std::vector<std::u16string> lines;
  if (content.rfind("\xFF\xFE", 0) == 0) {
    std::u16string units;
    for (size_t i = 2; i < content.size(); i += 2) {
      const auto low = static_cast<unsigned char>(content[i]);
      units += i + 1 < content.size()
                   ? static_cast<char16_t>(low | static_cast<unsigned char>(content[i + 1]) << 8)
                   : static_cast<char16_t>(0xDC00 | low);
    }
    size_t i = 0;
    while (i < units.size() && units[i] != u'\x1A') {
      std::u16string line;
      while (i < units.size()) {
        const char16_t c = units[i++];
        if (c == u'\n' || c == u'\x1A') break;
        if (c != u'\r') line += c;
      }
      lines.push_back(line.find(u'\0') != std::u16string::npos ||
                              fp::Utf16ToUtf8(line).size() > fp::kLongestNameBytes
                          ? fp::TextReader::UnnameableLine()
                          : line);
    }
    return lines;
  }
  const bool utf8 = content.rfind("\xEF\xBB\xBF", 0) == 0;
  size_t i = utf8 ? 3 : 0;
  while (i < content.size() && content[i] != '\x1A') {
    std::string line;
    while (i < content.size()) {
      const char c = content[i++];
      if (c == '\n' || c == '\x1A') break;
      if (c != '\r') line += c;
    }
    lines.push_back(line.size() > fp::kLongestNameBytes || line.find('\0') != std::string::npos
                        ? fp::TextReader::UnnameableLine()
                    : utf8 ? fp::Utf8ToUtf16(line)
                           : fp::DecodeText(line));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  fp::fuzz::PiecewiseFileSystem files;
  const size_t piece_count = data.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < piece_count; ++i) {
    files.pieces.push_back(data.ConsumeIntegralInRange<size_t>(1, 5000));
  }
  const bool fail = data.ConsumeBool();
  const size_t fail_after = data.ConsumeIntegral<uint16_t>();
  // A repeated stretch reaches lines longer than any name from a short input.
  std::string content = data.ConsumeRandomLengthString(2000);
  const std::string stretch = data.ConsumeRandomLengthString(8);
  const size_t repeats = data.ConsumeIntegralInRange<size_t>(0, 1200);
  const size_t at = data.ConsumeIntegralInRange<size_t>(0, content.size());
  std::string repeated;
  for (size_t i = 0; i < repeats; ++i) repeated += stretch;
  content.insert(at, repeated);
  if (fail) files.fail_after = fail_after;
  files.AddFile(u"list", content);

  const std::vector<std::u16string> expected = Reference(content);
  std::vector<std::u16string> lines;
  bool failed = false;
  try {
    fp::TextReader reader(files, u"list");
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
  } catch (const fp::EInOutError&) {
    failed = true;
  }
  for (const auto& line : lines) {
    FP_FUZZ_CHECK(line.find(u'\n') == std::u16string::npos);
    FP_FUZZ_CHECK(line.find(u'\r') == std::u16string::npos);
  }
  FP_FUZZ_CHECK(failed ? lines.size() <= expected.size() : lines.size() == expected.size());
  FP_FUZZ_CHECK(std::equal(lines.begin(), lines.end(), expected.begin()));
  FP_FUZZ_CHECK(!failed || fail);
  return 0;
}
