// Fuzz target: the program's own profile-file engine.

// The program's own profile-file engine (used where the system has no
// profile functions) against a plain whole-file reading of the rules:
// arbitrary content reads without failure and as the rules say; a value
// written reads back where the rules allow; every other key keeps its value.

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "common/text_profile_files.h"
#include "fuzz/fuzz_check.h"
#include "platform/text_case.h"
#include "platform/text_encoding.h"
#include "tests/support/memory_file_system.h"

namespace {

using fp::DecodeText;
using fp::EncodeText;
using fp::Trim;

const std::u16string kFile = u"f.ini";

// Strips one pair of quotes, and only when both ends hold the same character: "a' stays as it is,
// and a lone quote stays too, because the size test keeps it from matching itself. Blanks inside
// the quotes survive, since callers trim before this and not after.
std::u16string Unquote(std::u16string text) {
  if (text.size() >= 2 && (text[0] == u'"' || text[0] == u'\'') && text.back() == text[0]) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// The limit counts UTF-16 units and is applied after Unquote, so the quotes take up none of it: a
// quoted value of 2049 units keeps all 2047 inside.
std::u16string Cut(std::u16string text) {
  if (text.size() > 2047) text.resize(2047);
  return text;
}

// Only the asked name is trimmed here; in_file must come from Parse, which has already trimmed it.
// The arguments are therefore not interchangeable.
bool SameName(const std::u16string& in_file, const std::u16string& asked) {
  return fp::LowerCase(in_file) == fp::LowerCase(Trim(asked));
}

// The whole file parsed at once, line by line, as the rules describe it.
struct Line {
  enum Kind { kBlank, kSection, kEntry, kIgnored } kind = kBlank;
  std::u16string name;
  // Empty optional for an entry with no '=', which is not the same as "a=", whose value is present
  // but empty. ReadString and ReadSectionKeys both depend on the difference.
  std::optional<std::u16string> value;
};

std::vector<Line> Parse(std::string content) {
  const std::string mark = EncodeText(u"\uFEFF");
  // The mark is dropped only at the very start of the content; anywhere else it stays part of the
  // text.
  if (content.compare(0, mark.size(), mark) == 0) content.erase(0, mark.size());
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    std::string bytes = content.substr(start, end == std::string::npos ? end : end - start);
    // Just one '\r' goes, and only when a '\n' followed it, so "a\r\r\n" still hands "a\r" to the
    // steps below.
    if (end != std::string::npos && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    start = end == std::string::npos ? content.size() : end + 1;
    std::u16string text = DecodeText(bytes);
    size_t blanks = 0;
    while (blanks < text.size() && text[blanks] <= u' ') ++blanks;
    text.erase(0, blanks);
    Line line;
    if (text.empty()) {
      line.kind = Line::kBlank;
    } else if (text[0] == u'[') {
      // The last bracket closes the name, so "[a]b] c" names the section "a]b" and what follows is
      // dropped. With no bracket the line is ignored and does not end the section it stands in.
      const size_t close = text.rfind(u']');
      line.kind = close == std::u16string::npos ? Line::kIgnored : Line::kSection;
      if (close != std::u16string::npos) line.name = Trim(text.substr(1, close - 1));
    } else {
      line.kind = Line::kEntry;
      // The first '=' splits the line: "a=b=c" is the name "a" with the value "b=c". Without one,
      // substr takes the whole text as the name.
      const size_t equals = text.find(u'=');
      line.name = Trim(text.substr(0, equals));
      if (equals != std::u16string::npos) line.value = Trim(text.substr(equals + 1));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The lines of the first section named section.
std::pair<size_t, size_t> FindSection(const std::vector<Line>& lines,
                                      const std::u16string& section) {
  std::optional<size_t> first;
  // A blank section name means the lines before the first header, so the range starts at 0 without
  // a match.
  if (Trim(section).empty()) first = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::kSection) continue;
    // Tested before the name, so that any later header ends the range, even one repeating the same
    // name: for "[a]", "x=1", "[a]", "y=2" the result is {1, 2} and y is not found.
    if (first) return {*first, i};
    if (SameName(lines[i].name, section)) first = i + 1;
  }
  if (first) return {*first, lines.size()};
  // An absent section is an empty range, which callers loop over zero times.
  return {0, 0};
}

std::u16string ReadString(const std::vector<Line>& lines, const std::u16string& section,
                          const std::u16string& key, const std::u16string& def) {
  const auto [first, end] = FindSection(lines, section);
  for (size_t i = first; i < end; ++i) {
    if (lines[i].kind != Line::kEntry || !SameName(lines[i].name, key)) continue;
    if (lines[i].value) return Cut(Unquote(*lines[i].value));
    // The first entry of that name decides. If it has no '=', the default is used, even when a
    // later line gives the same key a value.
    break;
  }
  // The default loses trailing spaces but keeps leading ones, and one made only of spaces shrinks
  // to a single space, as the loop stops at size 1.
  std::u16string cleaned = def;
  while (cleaned.size() > 1 && cleaned.back() == u' ') cleaned.pop_back();
  return Cut(Unquote(cleaned));
}

std::vector<std::u16string> ReadSectionKeys(const std::vector<Line>& lines,
                                            const std::u16string& section) {
  std::vector<std::u16string> keys;
  const auto [first, end] = FindSection(lines, section);
  for (size_t i = first; i < end; ++i) {
    const Line& line = lines[i];
    // A name starting with ';' is left out of the list, yet ReadString still finds it when asked
    // for it. Repeated keys are listed each time, in file order.
    if (line.kind == Line::kEntry && line.value && !line.name.empty() && line.name[0] != u';') {
      keys.push_back(line.name);
    }
  }
  return keys;
}

bool SurvivesEncoding(const std::u16string& text) { return DecodeText(EncodeText(text)) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace std::literals;
  FuzzedDataProvider data(bytes, size);
  // The sv suffix keeps the final NUL in the alphabet; a plain literal converted to a view would
  // end before it.
  const std::u16string_view alphabet = u" \t\r\n[]=;\"'aAbB\u00C9\u00E9\uFEFF\xD800\xDC80\0"sv;
  const std::u16string_view names = u" aAbB\u00C9\u00E9\uFEFF"sv;
  const std::u16string section = fp::fuzz::PickText(data, data.ConsumeBool() ? names : alphabet, 3);
  const std::u16string key = fp::fuzz::PickText(data, data.ConsumeBool() ? names : alphabet, 3);
  const std::u16string value = fp::fuzz::PickText(data, alphabet, 12);
  const std::u16string def = fp::fuzz::PickText(data, alphabet, 4);
  // Mostly a file built from the pieces the rules care about, so the fuzzer
  // meets sections, keys and their repetitions often; sometimes raw bytes.
  std::string content;
  if (data.ConsumeBool()) {
    static const char* const kPieces[] = {
        "[",    "]",    "=",       "\n",    "\r\n",    "\r",    " ",           "\t",
        "a",    "A",    "b",       "\"",    "'",       ";",     "\xC3\x89",    "\xC3\xA9",
        "\xFF", "\x1A", "[a]\r\n", "[b]\n", "a=1\r\n", "b=2\n", "\xEF\xBB\xBF"};
    while (data.remaining_bytes() > 0) {
      // Each pick uses up input, which is what ends this loop.
      content += kPieces[data.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
    }
  } else {
    content = data.ConsumeRemainingBytesAsString();
  }

  fp::fuzz::Context() = "section " + fp::fuzz::Show(section) + ", key " + fp::fuzz::Show(key) +
                        ", value " + fp::fuzz::Show(value) + ", file " +
                        fp::fuzz::Show(fp::Utf8ToUtf16(content));
  fp::test::MemoryFileSystem files;
  files.AddFile(kFile, content);
  fp::TextProfileFiles profiles(files);
  const std::vector<Line> lines = Parse(content);

  // Reading agrees with the plain reading.
  FP_FUZZ_CHECK(profiles.ReadString(kFile, section, key, def) ==
                ReadString(lines, section, key, def));
  FP_FUZZ_CHECK(profiles.ReadSectionKeys(kFile, section) == ReadSectionKeys(lines, section));
  // Section and key of up to 64 entries, the cap bounding the reads per input. An entry under a
  // repeated header is looked up in the first such section, which is fine because both readers are
  // asked the same question.
  std::vector<std::pair<std::u16string, std::u16string>> others;
  std::u16string current;
  for (const auto& line : lines) {
    if (line.kind == Line::kSection) current = line.name;
    if (line.kind == Line::kEntry && others.size() < 64) others.emplace_back(current, line.name);
  }
  std::vector<std::u16string> before;
  for (const auto& [s, k] : others) {
    before.push_back(profiles.ReadString(kFile, s, k, u"<none>"));
    FP_FUZZ_CHECK(before.back() == ReadString(lines, s, k, u"<none>"));
  }

  // Writing: the value reads back where the rules allow it, and every other
  // key keeps its value.
  FP_FUZZ_CHECK(profiles.WriteString(kFile, section, key, value));
  const std::string written = files.Content(kFile);
  const auto no_break = [](const std::u16string& text) {
    return text.find_first_of(u"\r\n") == std::u16string::npos;
  };
  const std::u16string bare_key = Trim(key);
  // A line break would split the written line, an '=' in the key would end its name early, and a
  // leading '[' would make it parse as a header. A ']' in the section needs no such test, because
  // the last bracket closes the name.
  const bool readable = no_break(section) && no_break(key) && no_break(value) &&
                        SurvivesEncoding(section) && SurvivesEncoding(key) &&
                        SurvivesEncoding(value) && key.find(u'=') == std::u16string::npos &&
                        (bare_key.empty() || bare_key[0] != u'[') &&
                        // A mark at the very start of the file is not text.
                        !(Trim(section).empty() && !key.empty() && key[0] == u'\uFEFF');
  if (readable) {
    FP_FUZZ_CHECK(profiles.ReadString(kFile, section, key, u"<none>") == Cut(Unquote(Trim(value))));
    // The new content is parsed afresh, so the engine's own reading and the plain one must both
    // still give the old values.
    const std::vector<Line> after = Parse(written);
    for (size_t i = 0; i < others.size(); ++i) {
      const auto& [s, k] = others[i];
      // The written key may appear in others under another case or more than once, so it is
      // skipped by SameName and not by exact comparison.
      if (SameName(s, section) && SameName(k, key)) continue;
      FP_FUZZ_CHECK(profiles.ReadString(kFile, s, k, u"<none>") == before[i]);
      FP_FUZZ_CHECK(ReadString(after, s, k, u"<none>") == before[i]);
    }
  }
  return 0;
}
