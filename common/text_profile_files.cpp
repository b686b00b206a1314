#include "common/text_profile_files.h"

#include <optional>

#include "base/strings.h"
#include "platform/file_system.h"
#include "platform/text_case.h"
#include "platform/text_encoding.h"

namespace fp {
namespace {

// A value comes back cut to this many characters, as through the system's
// buffer of 2048 with its terminator.
constexpr size_t kMaxValue = 2047;

// Whether a name in the file is the name a caller asked for: blanks around
// the asked name do not count, and neither does case.
bool SameName(std::u16string_view in_file, std::u16string_view asked) {
  const std::u16string trimmed = Trim(asked);
  return in_file.size() == trimmed.size() && LowerCase(in_file) == LowerCase(trimmed);
}

// One line of a profile file: its text and the line break that ended it
// ("\r\n", "\n", or nothing for a last line without one), kept so that a
// write gives back every untouched line byte for byte.
struct Line {
  std::u16string text;
  std::u16string ending;
};

enum class LineKind { kBlank, kSection, kEntry, kIgnored };

// What a line means. An entry is "name=value" or a bare name without a value;
// a "[" line without a closing "]" is ignored.
struct ParsedLine {
  LineKind kind = LineKind::kBlank;
  std::u16string name;
  std::optional<std::u16string> value;
};

ParsedLine Parse(std::u16string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] <= u' ' || text[start] == u'\uFEFF')) ++start;
  text.remove_prefix(start);
  ParsedLine parsed;
  if (text.empty()) return parsed;
  if (text[0] == u'[') {
    const size_t close = text.rfind(u']');
    if (close == std::u16string_view::npos) {
      parsed.kind = LineKind::kIgnored;
    } else {
      parsed.kind = LineKind::kSection;
      parsed.name = Trim(text.substr(1, close - 1));
    }
    return parsed;
  }
  parsed.kind = LineKind::kEntry;
  const size_t equals = text.find(u'=');
  parsed.name = Trim(text.substr(0, equals));
  if (equals != std::u16string_view::npos) parsed.value = Trim(text.substr(equals + 1));
  return parsed;
}

// One matching pair of single or double quotes around text is dropped.
std::u16string Unquote(std::u16string text) {
  if (text.size() >= 2 && (text[0] == u'"' || text[0] == u'\'') && text.back() == text[0]) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

std::u16string Cut(std::u16string text) {
  if (text.size() > kMaxValue) text.resize(kMaxValue);
  return text;
}

// A profile file in memory. Lines before the first section header form a
// section with an empty name, which therefore always comes first.
class Profile {
 public:
  explicit Profile(std::u16string_view content) {
    while (!content.empty()) {
      const size_t end = content.find(u'\n');
      Line line;
      if (end == std::u16string_view::npos) {
        line.text = content;
        content = {};
      } else {
        line.text = content.substr(0, end);
        line.ending = u"\n";
        content.remove_prefix(end + 1);
        if (!line.text.empty() && line.text.back() == u'\r') {
          line.text.pop_back();
          line.ending = u"\r\n";
        }
      }
      parsed_.push_back(Parse(line.text));
      lines_.push_back(std::move(line));
    }
  }

  // The line range [first, end) of the first section named section, the
  // header excluded; nullopt when there is none.
  std::optional<std::pair<size_t, size_t>> FindSection(std::u16string_view section) const {
    std::optional<size_t> first;
    if (Trim(section).empty()) first = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (parsed_[i].kind != LineKind::kSection) continue;
      if (first) return std::make_pair(*first, i);
      if (SameName(parsed_[i].name, section)) first = i + 1;
    }
    if (first) return std::make_pair(*first, lines_.size());
    return std::nullopt;
  }

  // The index of the first entry named key in the range, if any.
  std::optional<size_t> FindEntry(std::pair<size_t, size_t> range, std::u16string_view key) const {
    for (size_t i = range.first; i < range.second; ++i) {
      if (parsed_[i].kind == LineKind::kEntry && SameName(parsed_[i].name, key)) return i;
    }
    return std::nullopt;
  }

  const ParsedLine& Parsed(size_t index) const { return parsed_[index]; }

  // Replaces the entry at index by "name=value", its own name spelling kept.
  void ReplaceValue(size_t index, const std::u16string& value) {
    lines_[index].text = parsed_[index].name + u"=" + value;
  }

  // Puts "key=value" after the last entry of the section range (right after
  // its header when it has none), before any blank lines that end it.
  void InsertEntry(std::pair<size_t, size_t> range, const std::u16string& key,
                   const std::u16string& value) {
    size_t at = range.first;
    for (size_t i = range.first; i < range.second; ++i) {
      if (parsed_[i].kind == LineKind::kEntry) at = i + 1;
    }
    Insert(at, key + u"=" + value);
  }

  // Adds "[section]" and "key=value" at the end.
  void AppendSection(const std::u16string& section, const std::u16string& key,
                     const std::u16string& value) {
    Insert(lines_.size(), u"[" + section + u"]");
    Insert(lines_.size(), key + u"=" + value);
  }

  std::u16string Text() const {
    std::u16string text;
    for (const auto& line : lines_) text += line.text + line.ending;
    return text;
  }

 private:
  // The line break new lines get: the file's own, CR LF for a new file.
  std::u16string NewLine() const {
    for (const auto& line : lines_) {
      if (!line.ending.empty()) return line.ending;
    }
    return u"\r\n";
  }

  void Insert(size_t at, std::u16string text) {
    const std::u16string ending = NewLine();
    if (at > 0 && lines_[at - 1].ending.empty()) lines_[at - 1].ending = ending;
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(at), Line{std::move(text), ending});
    parsed_.insert(parsed_.begin() + static_cast<ptrdiff_t>(at), Parse(lines_[at].text));
  }

  std::vector<Line> lines_;
  std::vector<ParsedLine> parsed_;
};

// The whole file as text; nullopt when it exists but cannot be read. A file
// that does not exist reads as empty.
std::optional<std::u16string> ReadContent(FileSystem& files, const std::u16string& name) {
  auto file = files.OpenRead(name);
  if (!file) {
    if (files.FileExists(name)) return std::nullopt;
    return std::u16string();
  }
  std::string bytes;
  if (!ReadAll(*file, &bytes)) return std::nullopt;
  return DecodeText(bytes);
}

}  // namespace

std::u16string TextProfileFiles::ReadString(const std::u16string& file,
                                            const std::u16string& section,
                                            const std::u16string& key, const std::u16string& def) {
  const auto content = ReadContent(files_, file);
  if (content) {
    const Profile profile(*content);
    if (const auto range = profile.FindSection(section)) {
      if (const auto entry = profile.FindEntry(*range, key)) {
        const auto& value = profile.Parsed(*entry).value;
        if (value) return Cut(Unquote(*value));
      }
    }
  }
  // The default is cleaned as the system's profile functions clean it:
  // trailing blanks go (a first character always stays), and so does a
  // pair of quotes around it.
  std::u16string cleaned = def;
  while (cleaned.size() > 1 && cleaned.back() == u' ') cleaned.pop_back();
  return Cut(Unquote(cleaned));
}

std::vector<std::u16string> TextProfileFiles::ReadSectionKeys(const std::u16string& file,
                                                              const std::u16string& section) {
  std::vector<std::u16string> keys;
  const auto content = ReadContent(files_, file);
  if (!content) return keys;
  const Profile profile(*content);
  const auto range = profile.FindSection(section);
  if (!range) return keys;
  for (size_t i = range->first; i < range->second; ++i) {
    const auto& parsed = profile.Parsed(i);
    // Bare names, empty names and ";" comment lines are not keys.
    if (parsed.kind == LineKind::kEntry && parsed.value && !parsed.name.empty() &&
        parsed.name[0] != u';') {
      keys.push_back(parsed.name);
    }
  }
  return keys;
}

bool TextProfileFiles::WriteString(const std::u16string& file, const std::u16string& section,
                                   const std::u16string& key, const std::u16string& value) {
  // A file that cannot be read is never overwritten: its lines would be lost.
  const auto content = ReadContent(files_, file);
  if (!content) return false;
  Profile profile(*content);
  if (const auto range = profile.FindSection(section)) {
    if (const auto entry = profile.FindEntry(*range, key)) {
      profile.ReplaceValue(*entry, value);
    } else {
      profile.InsertEntry(*range, key, value);
    }
  } else {
    profile.AppendSection(section, key, value);
  }
  auto out = files_.CreateWrite(file);
  return out && out->Write(EncodeText(profile.Text())) && out->Close();
}

ProfileFiles& RealProfileFiles() {
  if (ProfileFiles* system = SystemProfileFiles()) return *system;
  static TextProfileFiles own(RealFileSystem());
  return own;
}

}  // namespace fp
