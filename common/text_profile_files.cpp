// Profile files kept by the program itself, read and written as the system's are.

#include "common/text_profile_files.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/strings.h"
#include "platform/file_system.h"
#include "platform/text_case.h"
#include "platform/text_encoding.h"

namespace fp {
namespace {

// A value comes back cut to this many characters, as through the system's
// buffer of 2048 with its terminator.
constexpr size_t kMaxValue = 2047;

constexpr size_t kChunkSize = size_t{64} * 1024;

bool IsBlank(char byte) { return static_cast<unsigned char>(byte) <= ' '; }

// One line of a profile file as the scanner hands it on: where it lies in
// the file, and its text from its first non-blank byte on, of which at most
// TextProfileFiles::kLineHead bytes are kept. Of the rest only what the
// rules still need is noted: whether it holds a "]" (a "[" line with one is
// a section header), and its last non-blank byte (which may close a quoted
// value).
// The head is only valid during the call that hands the line on.
struct RawLine {
  uint64_t begin = 0;     // offset of the line's first byte
  uint64_t text_end = 0;  // offset just past its text, before its line break
  uint64_t end = 0;       // offset just past its line break
  std::string_view head;
  bool cut = false;  // the text goes on past head
  bool tail_bracket = false;
  char tail_last = 0;  // 0 when the text after head is blank
  bool HasBreak() const { return end > text_end; }
};

// Splits the bytes of a profile file, handed in as pieces of any size, into
// lines ended by LF (a CR before it belongs to the line break) and calls
// on_line for each; on_line returns false to stop. Memory stays the same
// however long a line is. A byte-order mark is skipped only at the very
// start of the file, the only place where it marks the encoding; anywhere
// else it is text like any other.
class LineScanner {
 public:
  explicit LineScanner(std::function<bool(const RawLine&)> on_line)
      : on_line_(std::move(on_line)) {}

  // False once on_line asked to stop.
  bool Feed(std::string_view bytes) {
    if (at_file_start_) {
      const size_t wanted = ByteOrderMark().size() - held_.size();
      held_.append(bytes.substr(0, wanted));
      bytes.remove_prefix(std::min(wanted, bytes.size()));
      if (held_.size() < ByteOrderMark().size()) return true;  // too few bytes to tell yet
      EndFileStart();
    }
    FeedLines(bytes);
    return !stopped_;
  }

  // Where the text starts: past a byte-order mark, which belongs to no line
  // and stays first in the file.
  uint64_t TextStart() const { return mark_size_; }

  // Ends the last line, which has no line break.
  void Finish() {
    if (at_file_start_) EndFileStart();
    if (!stopped_ && line_.begin < offset_) EndLine(Ending::kEndOfFile);
  }

 private:
  static const std::string& ByteOrderMark() {
    static const std::string mark = EncodeText(u"\uFEFF");
    return mark;
  }

  // The first bytes of the file are known: skips them when they are a mark
  // (where the text encoding has one), or else reads them as text.
  void EndFileStart() {
    at_file_start_ = false;
    const std::string held = std::move(held_);
    if (held == ByteOrderMark() && DecodeText(held) == u"\uFEFF") {
      // The mark stays in the file but belongs to no line.
      offset_ = mark_size_ = held.size();
      line_.begin = offset_;
    } else {
      FeedLines(held);
    }
  }

  void FeedLines(std::string_view bytes) {
    while (!bytes.empty() && !stopped_) {
      const size_t lf = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, lf);
      // A line that lies whole in the bytes at hand is looked at where it
      // is; only one that spans pieces is gathered.
      Take(piece, lf != std::string_view::npos && buffer_.empty() ? Piece::kWholeLine
                                                                  : Piece::kPartOfLine);
      offset_ += piece.size();
      bytes.remove_prefix(piece.size());
      if (lf != std::string_view::npos) {
        ++offset_;
        bytes.remove_prefix(1);
        EndLine(Ending::kLineBreak);
      }
    }
  }

  // Whether a piece of a line is the whole line, looked at where it lies,
  // or a part gathered with the rest.
  enum class Piece { kWholeLine, kPartOfLine };

  void Take(std::string_view piece, Piece kind) {
    if (piece.empty()) return;
    last_byte_ = piece.back();
    if (!started_) {
      // Leading blanks are never part of a name or value.
      size_t blanks = 0;
      while (blanks < piece.size() && IsBlank(piece[blanks])) ++blanks;
      piece.remove_prefix(blanks);
      if (piece.empty()) return;
      started_ = true;
    }
    const std::string_view kept = piece.substr(0, TextProfileFiles::kLineHead - buffer_.size());
    if (kind == Piece::kWholeLine) {
      line_.head = kept;
    } else {
      buffer_.append(kept);
      line_.head = buffer_;
    }
    const std::string_view rest = piece.substr(kept.size());
    if (rest.empty()) return;
    overflow_ += rest.size();
    if (rest.find(']') != std::string_view::npos) line_.tail_bracket = true;
    for (size_t i = rest.size(); i-- > 0;) {
      if (!IsBlank(rest[i])) {
        line_.tail_last = rest[i];
        break;
      }
    }
  }

  // What ends a line: its line break, or the end of the file.
  enum class Ending { kLineBreak, kEndOfFile };

  void EndLine(Ending ending) {
    const bool with_break = ending == Ending::kLineBreak;
    const uint64_t end = offset_;
    line_.end = end;
    line_.text_end = with_break ? end - 1 : end;
    if (with_break && last_byte_ == '\r') {
      // The CR belongs to the line break. Being blank, it was kept only
      // when it followed the head's text directly.
      --line_.text_end;
      if (overflow_ > 0) {
        --overflow_;
      } else if (!line_.head.empty() && line_.head.back() == '\r') {
        line_.head.remove_suffix(1);
      }
    }
    line_.cut = overflow_ > 0;
    if (!on_line_(line_)) stopped_ = true;
    buffer_.clear();
    line_ = RawLine();
    line_.begin = end;
    started_ = false;
    overflow_ = 0;
    last_byte_ = 0;
  }

  std::function<bool(const RawLine&)> on_line_;
  RawLine line_;
  std::string buffer_;  // the head of a line that spans pieces
  uint64_t offset_ = 0;
  uint64_t overflow_ = 0;  // bytes of the line's text past head
  bool started_ = false;   // the line's first non-blank byte was seen
  char last_byte_ = 0;
  bool at_file_start_ = true;
  std::string held_;  // the first bytes, until they are known not to be a mark
  uint64_t mark_size_ = 0;
  bool stopped_ = false;
};

enum class LineKind { kBlank, kSection, kEntry, kIgnored };

// The kind of a line, which its first non-blank byte tells: "[" opens a
// section header, or an ignored line when no "]" follows.
LineKind KindOf(const RawLine& line) {
  if (line.head.empty()) return LineKind::kBlank;
  if (line.head[0] != '[') return LineKind::kEntry;
  if (line.tail_bracket) return LineKind::kSection;
  return DecodeText(line.head).rfind(u']') == std::u16string::npos ? LineKind::kIgnored
                                                                   : LineKind::kSection;
}

// The name of a section header, running to its last "]"; nullopt when that
// lies past the kept head, so the name is too long to be compared.
std::optional<std::u16string> SectionName(const RawLine& line) {
  if (line.tail_bracket) return std::nullopt;
  const std::u16string text = DecodeText(line.head);
  const size_t close = text.rfind(u']');
  return Trim(std::u16string_view(text).substr(1, close - 1));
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

// Compares names in the file with one asked-for name: blanks around the
// asked name do not count, and neither does case.
class NameMatcher {
 public:
  explicit NameMatcher(std::u16string_view asked) : lowered_(Lowered(Trim(asked))) {}

  bool Matches(std::u16string_view in_file) const {
    if (in_file.size() != lowered_.size()) return false;
    // ASCII letters lower the same way everywhere; only a name with other
    // characters needs the system's case mapping.
    for (size_t i = 0; i < in_file.size(); ++i) {
      char16_t c = in_file[i];
      if (c >= 0x80) return LowerCase(in_file) == lowered_;
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != lowered_[i]) return false;
    }
    return true;
  }

  // The same for a name of ASCII bytes, which stand for themselves in
  // every text encoding.
  bool MatchesAscii(std::string_view in_file) const {
    if (in_file.size() != lowered_.size()) return false;
    for (size_t i = 0; i < in_file.size(); ++i) {
      char c = in_file[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (static_cast<char16_t>(c) != lowered_[i]) return false;
    }
    return true;
  }

  bool Empty() const { return lowered_.empty(); }

 private:
  // ASCII names (every name the program itself asks for) are lowered here:
  // the system's case mapping would load the locale's tables on each run,
  // even one that finds no file at all.
  static std::u16string Lowered(std::u16string name) {
    for (char16_t& c : name) {
      if (c >= 0x80) return LowerCase(name);
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return name;
  }

  std::u16string lowered_;
};

// An entry: "name=value" or a bare name without a value. Its name ends at
// the first "=" byte, which is that character in every text encoding the
// program reads (no multi-byte character holds a byte below 0x40), so only
// the name is decoded until the value is wanted.
class Entry {
 public:
  explicit Entry(const RawLine& line) : line_(line), equals_(line.head.find('=')) {}

  // nullopt when the name runs past the kept head: too long to be compared.
  std::optional<std::u16string> Name() const {
    if (equals_ == std::string::npos && line_.cut) return std::nullopt;
    return Trim(DecodeText(std::string_view(line_.head).substr(0, equals_)));
  }

  // Whether the name is the asked one; a name of ASCII bytes only, the
  // common case, is compared without being decoded.
  bool NameIs(const NameMatcher& asked) const {
    if (equals_ == std::string::npos && line_.cut) return false;
    std::string_view bytes = line_.head.substr(0, equals_);
    while (!bytes.empty() && IsBlank(bytes.back())) bytes.remove_suffix(1);
    for (const char byte : bytes) {
      if (static_cast<unsigned char>(byte) >= 0x80) {
        const auto name = Name();
        return name && asked.Matches(*name);
      }
    }
    return asked.MatchesAscii(bytes);
  }

  bool HasValue() const { return equals_ != std::string::npos; }

  // What ReadString gives for it: trimmed, unquoted and cut; nullopt for a
  // bare name.
  std::optional<std::u16string> Value() const {
    if (!HasValue()) return std::nullopt;
    const std::u16string text = DecodeText(std::string_view(line_.head).substr(equals_ + 1));
    std::u16string_view value = text;
    if (!line_.cut || line_.tail_last == 0) return Cut(Unquote(Trim(value)));
    // The value runs on past the head, so it is longer than what comes back
    // of it; only its last character is known, and it may close a quote.
    while (!value.empty() && value[0] <= u' ') value.remove_prefix(1);
    if (!value.empty() && (value[0] == u'"' || value[0] == u'\'') &&
        static_cast<char16_t>(line_.tail_last) == value[0]) {
      value.remove_prefix(1);
    }
    return Cut(std::u16string(value));
  }

 private:
  const RawLine& line_;
  size_t equals_;
};

// Follows the sections of a file line by line: which line belongs to the
// first section with the asked name. Lines before the first header form a
// section with an empty name.
class SectionTracker {
 public:
  explicit SectionTracker(const std::u16string& section)
      : section_(section), inside_(section_.Empty()) {}

  // Takes the next line; true when it is an entry of the asked section.
  bool Take(const RawLine& line, LineKind kind) {
    if (kind == LineKind::kSection) {
      if (inside_ || seen_) {
        inside_ = false;
        done_ = true;
      } else if (const auto name = SectionName(line); name && section_.Matches(*name)) {
        inside_ = seen_ = true;
      }
      return false;
    }
    return inside_ && kind == LineKind::kEntry;
  }

  // The asked section has ended: later lines do not belong to it.
  bool Done() const { return done_; }
  bool Inside() const { return inside_; }
  bool Found() const { return seen_ || section_.Empty(); }

 private:
  NameMatcher section_;
  bool inside_;
  bool seen_ = false;
  bool done_ = false;
};

// Reads the file through the scanner; false when it exists but cannot be
// read. A file that does not exist reads as empty.
bool Scan(FileSystem& files, const std::u16string& name, LineScanner& scanner) {
  std::error_code error;
  auto file = files.OpenRead(name, error);
  if (!file) return error == std::errc::no_such_file_or_directory || !files.FileExists(name);
  std::string chunk(kChunkSize, '\0');
  for (;;) {
    size_t read = 0;
    if (!file->Read(chunk.data(), chunk.size(), &read)) return false;
    if (read == 0) break;
    if (!scanner.Feed(std::string_view(chunk.data(), read))) return true;
  }
  scanner.Finish();
  return true;
}

// A failure as a result, even when the service gave no reason: a refused
// write must never read as success.
FileResult Refused(std::error_code reason) {
  return reason ? reason : std::make_error_code(std::errc::io_error);
}

// Writes pieces to the file in order, creating or truncating it.
FileResult WritePieces(FileSystem& files, const std::u16string& name,
                       std::initializer_list<std::string_view> pieces) {
  std::error_code error;
  auto out = files.CreateWrite(name, error);
  if (!out) return Refused(error);
  for (const auto piece : pieces) {
    if (!piece.empty() && !out->Write(piece)) return Refused(out->Error());
  }
  if (!out->Close()) return Refused(out->Error());
  return {};
}

}  // namespace

std::u16string TextProfileFiles::ReadString(const std::u16string& file,
                                            const std::u16string& section,
                                            const std::u16string& key, const std::u16string& def) {
  SectionTracker tracker(section);
  const NameMatcher asked(key);
  std::optional<std::u16string> found;
  LineScanner scanner([&](const RawLine& line) {
    if (tracker.Take(line, KindOf(line))) {
      const Entry entry(line);
      if (entry.NameIs(asked)) {
        // The first entry of that name decides, even a bare one.
        found = entry.Value();
        return false;
      }
    }
    return !tracker.Done();
  });
  if (Scan(files_, file, scanner) && found) return *found;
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
  SectionTracker tracker(section);
  LineScanner scanner([&](const RawLine& line) {
    if (tracker.Take(line, KindOf(line))) {
      const Entry entry(line);
      // Bare names, empty names and ";" comment lines are not keys; nor is a
      // name too long to be asked for.
      if (auto name = entry.Name();
          name && entry.HasValue() && !name->empty() && (*name)[0] != u';') {
        keys.push_back(std::move(*name));
      }
    }
    return !tracker.Done();
  });
  if (!Scan(files_, file, scanner)) keys.clear();
  return keys;
}

FileResult TextProfileFiles::WriteString(const std::u16string& file, const std::u16string& section,
                                         const std::u16string& key, const std::u16string& value) {
  const std::string header = EncodeText(u"[" + section + u"]");
  const std::string encoded_key = EncodeText(key);
  // A name that would not fit the kept head of its line could never be read
  // back: each further write would add another line.
  if (header.size() > kLongestWrittenName || encoded_key.size() + 1 > kLongestWrittenName) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // The whole file is held once, as bytes: it is written back over itself,
  // every untouched byte as it was.
  std::string bytes;
  std::error_code open_error;
  if (auto in = files_.OpenRead(file, open_error)) {
    if (!ReadAll(*in, &bytes)) return Refused(in->Error());
  } else if (files_.FileExists(file)) {
    // A file that cannot be read is never overwritten: its lines would be lost.
    return Refused(open_error);
  }

  SectionTracker tracker(section);
  const NameMatcher asked(key);
  std::optional<std::pair<uint64_t, uint64_t>> entry_text;  // the entry to give the new value
  std::optional<std::u16string> entry_name;
  uint64_t insert_at = 0;          // after the section's last entry
  bool insert_after_break = true;  // the line before insert_at has a break
  std::string new_line;            // the file's own line break
  LineScanner scanner([&](const RawLine& line) {
    if (new_line.empty() && line.HasBreak()) {
      new_line = line.end - line.text_end == 2 ? "\r\n" : "\n";
    }
    const LineKind kind = KindOf(line);
    const bool was_inside = tracker.Inside();
    if (tracker.Take(line, kind)) {
      const Entry entry(line);
      if (entry.NameIs(asked)) {
        entry_text = std::make_pair(line.begin, line.text_end);
        entry_name = entry.Name();
        return false;
      }
      insert_at = line.end;
      insert_after_break = line.HasBreak();
    } else if (!was_inside && tracker.Inside()) {
      // Right after the header of the asked section.
      insert_at = line.end;
      insert_after_break = line.HasBreak();
    }
    return !tracker.Done();
  });
  if (scanner.Feed(bytes)) scanner.Finish();
  // An entry for the section before the first header, which has none yet,
  // goes first, but after a byte-order mark.
  if (insert_at == 0) insert_at = scanner.TextStart();
  // The first line is always seen, and only a last line lacks a break: a
  // file without one seen has none at all, and new lines get CR LF.
  if (new_line.empty()) new_line = "\r\n";
  const std::string_view all = bytes;
  const std::string entry = encoded_key + "=" + EncodeText(value);
  if (entry_text) {
    // The entry keeps its own name spelling; its blanks and old value go.
    const std::string replaced = EncodeText(*entry_name) + "=" + EncodeText(value);
    return WritePieces(
        files_, file, {all.substr(0, entry_text->first), replaced, all.substr(entry_text->second)});
  }
  if (tracker.Found()) {
    return WritePieces(files_, file,
                       {all.substr(0, insert_at), insert_after_break ? "" : new_line, entry,
                        new_line, all.substr(insert_at)});
  }
  const bool ends_in_break = bytes.empty() || bytes.back() == '\n';
  return WritePieces(files_, file,
                     {all, ends_in_break ? "" : new_line, header, new_line, entry, new_line});
}

ProfileFiles& RealProfileFiles() {
  if (ProfileFiles* system = SystemProfileFiles()) return *system;
  static TextProfileFiles own(RealFileSystem());
  return own;
}

}  // namespace fp
