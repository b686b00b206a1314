// The all-or-nothing journal: its writer and its reader.

#include "transaction/journal.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/unicode.h"
#include "transaction/stage_name.h"

namespace fp {
namespace {

constexpr std::string_view kHeader = "fileplacer journal 1\n";
constexpr char kHexDigits[] = "0123456789abcdef";

// FNV-1a: cheap, and enough to tell a damaged or torn line from a good one
// (this guards against accidents, not against someone forging a journal).
uint32_t LineChecksum(std::string_view text) {
  uint32_t hash = 2166136261U;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619U;
  }
  return hash;
}

uint64_t AddToChecksum(uint64_t hash, std::string_view text) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}
constexpr uint64_t kChecksumStart = 14695981039346656037ULL;

std::string HexNumber(uint64_t value) {
  std::string text;
  do {
    text.insert(text.begin(), kHexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::string IdText(const FileId& id) {
  return HexNumber(id.volume) + "." + HexNumber(id.high) + "." + HexNumber(id.low);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A name as one token: its UTF-8 with blanks, control characters and "%"
// written as "%XX", and each lone surrogate as "%u" and its four digits.
// A lone surrogate is not written as bytes: a Windows name may hold any,
// and neither the three bytes of one nor the byte that one of
// U+DC80..U+DCFF stands for (next to others, they can be UTF-8 together)
// would read back as the same name.
std::string NameText(const std::u16string& name) {
  std::string text;
  const auto escape = [&](unsigned value, int digits) {
    text += '%';
    if (digits == 4) text += 'u';
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      text += kHexDigits[(value >> shift) & 0xF];
    }
  };
  for (size_t start = 0; start < name.size();) {
    // The stretch up to the next lone surrogate is well formed.
    size_t lone = start;
    while (lone < name.size()) {
      const char16_t c = name[lone];
      if (IsHighSurrogate(c) && lone + 1 < name.size() && IsLowSurrogate(name[lone + 1])) {
        lone += 2;
      } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
        break;
      } else {
        ++lone;
      }
    }
    for (const char c : Utf16ToUtf8(std::u16string_view(name).substr(start, lone - start))) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte == 0x7F || byte == '%') {
        escape(byte, 2);
      } else {
        text += c;
      }
    }
    if (lone < name.size()) escape(name[lone], 4);
    start = lone + 1;
  }
  return text;
}

// The fields of a record: tokens separated by single spaces.
class Fields {
 public:
  explicit Fields(std::string_view body) : rest_(body) {}

  std::optional<std::string_view> Next() {
    if (finished_) return std::nullopt;
    const size_t space = rest_.find(' ');
    const std::string_view field = rest_.substr(0, space);
    if (space == std::string_view::npos) {
      finished_ = true;
    } else {
      rest_.remove_prefix(space + 1);
    }
    if (field.empty()) return std::nullopt;
    return field;
  }
  bool AtEnd() const { return finished_; }

 private:
  std::string_view rest_;
  bool finished_ = false;
};

template <typename T>
std::optional<T> ParseNumber(std::optional<std::string_view> text, int base) {
  if (!text) return std::nullopt;
  T value{};
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  // One spelling for each number, so a damaged digit never reads as another.
  if (text->size() > 1 && text->front() == '0') return std::nullopt;
  return value;
}

std::optional<FileId> ParseId(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const size_t first = text->find('.');
  const size_t second = first == std::string_view::npos ? first : text->find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto volume = ParseNumber<uint64_t>(text->substr(0, first), 16);
  const auto high = ParseNumber<uint64_t>(text->substr(first + 1, second - first - 1), 16);
  const auto low = ParseNumber<uint64_t>(text->substr(second + 1), 16);
  if (!volume || !high || !low) return std::nullopt;
  return FileId{*volume, *high, *low};
}

// Exactly digits hexadecimal digits (either case is not accepted: this
// program writes lower case).
std::optional<uint32_t> ParseFixedHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const char* digit = std::find(kHexDigits, kHexDigits + 16, c);
    if (digit == kHexDigits + 16) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit - kHexDigits);
  }
  return value;
}

// A name token: the bytes between escapes are UTF-8 (or the bytes they
// stand for, as the Linux names they came from).
std::optional<std::u16string> ParseName(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::u16string name;
  std::string bytes;
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c != '%') {
      bytes += c;
      continue;
    }
    if (text->substr(i + 1, 1) == "u") {
      // Only a surrogate has this spelling: any other unit is written as
      // its UTF-8.
      const auto unit = ParseFixedHex(text->substr(i + 2, 4), 4);
      if (!unit || !(IsHighSurrogate(static_cast<char16_t>(*unit)) ||
                     IsLowSurrogate(static_cast<char16_t>(*unit)))) {
        return std::nullopt;
      }
      name += Utf8ToUtf16(bytes);
      bytes.clear();
      name += static_cast<char16_t>(*unit);
      i += 5;
      continue;
    }
    const auto byte = ParseFixedHex(text->substr(i + 1, 2), 2);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
    i += 2;
  }
  return name + Utf8ToUtf16(bytes);
}

}  // namespace

// ---- writing ----

std::unique_ptr<JournalWriter> JournalWriter::Create(FileSystem& files, const std::u16string& name,
                                                     std::error_code& error) {
  auto file = files.CreateWrite(name, error);
  if (!file) return nullptr;
  std::unique_ptr<JournalWriter> writer(new JournalWriter(files, name, std::move(file)));
  writer->buffer_ = kHeader;
  return writer;
}

JournalWriter::JournalWriter(FileSystem& files, std::u16string name,
                             std::unique_ptr<WritableFile> file)
    : files_(files), name_(std::move(name)), file_(std::move(file)), checksum_(kChecksumStart) {}

namespace {

// A record as a line: its body, a blank, "*" and the body's checksum.
std::string RecordLine(std::string_view body) {
  std::string line(body);
  line += " *";
  const uint32_t sum = LineChecksum(body);
  for (int shift = 28; shift >= 0; shift -= 4) line += kHexDigits[(sum >> shift) & 0xF];
  line += '\n';
  return line;
}

FileResult WriteAll(WritableFile& file, const std::string& text) {
  if (file.Write(text)) return {};
  return file.Error() ? file.Error() : std::make_error_code(std::errc::io_error);
}

// Syncs and closes file, after the result so far.
FileResult SyncAndClose(WritableFile& file, FileResult result) {
  if (result) result = file.Sync();
  if (!file.Close() && result) {
    result = file.Error() ? file.Error() : std::make_error_code(std::errc::io_error);
  }
  return result;
}

}  // namespace

void JournalWriter::Add(std::string_view body) { buffer_ += RecordLine(body); }

void JournalWriter::AddJob(const JournalEntry& entry) {
  Add("job " + std::to_string(entry.job) + " " + (entry.existed ? IdText(entry.old_id) : "new") +
      " " + NameText(entry.target) + " " + NameText(entry.stage) + " " + NameText(entry.backup));
}

void JournalWriter::AddStaged(size_t job, const FileId& id, StagedAs as) {
  Add("staged " + std::to_string(job) + " " + IdText(id) +
      (as == StagedAs::kUnnamed ? " unnamed" : ""));
}

void JournalWriter::AddDrop(size_t job) { Add("drop " + std::to_string(job)); }

void JournalWriter::AddFolder(const std::u16string& folder) { Add("folder " + NameText(folder)); }

FileResult JournalWriter::Flush() {
  if (buffer_.empty()) return {};
  if (!file_) return std::make_error_code(std::errc::bad_file_descriptor);
  checksum_ = AddToChecksum(checksum_, buffer_);
  const FileResult written = WriteAll(*file_, buffer_);
  buffer_.clear();
  return written;
}

FileResult JournalWriter::FlushWhenFull() {
  constexpr size_t kFull = 64 << 10;
  return buffer_.size() < kFull ? FileResult() : Flush();
}

FileResult JournalWriter::Sync() {
  if (const FileResult flushed = Flush(); !flushed) return flushed;
  return file_ ? file_->Sync() : std::make_error_code(std::errc::bad_file_descriptor);
}

FileResult JournalWriter::Close() {
  if (const FileResult flushed = Flush(); !flushed) return flushed;
  if (!file_) return std::make_error_code(std::errc::bad_file_descriptor);
  const bool closed = file_->Close();
  const std::error_code error = file_->Error();
  file_.reset();
  closed_ = true;
  if (closed) return {};
  return error ? error : std::make_error_code(std::errc::io_error);
}

FileResult JournalWriter::Seal(size_t jobs, SealedAs as) {
  if (closed_ && !file_) {
    std::error_code error;
    file_ = files_.OpenAppend(name_, error);
    if (!file_) return error;
  }
  if (const FileResult flushed = Flush(); !flushed) return flushed;
  // One line, so a power cut during its sync leaves it whole or damaged as
  // the journal's last line (a lost tail: the list goes back), never an
  // applying mark after an end line that did not reach the disk.
  Add("end " + std::to_string(jobs) + " " + HexNumber(checksum_) +
      (as == SealedAs::kApplying ? " applying" : ""));
  const FileResult sealed = SyncAndClose(*file_, WriteAll(*file_, buffer_));
  buffer_.clear();
  file_.reset();
  return sealed;
}

FileResult AppendJournalMark(FileSystem& files, const std::u16string& name, JournalMark mark) {
  std::error_code error;
  const auto file = files.OpenAppend(name, error);
  if (!file) return error;
  return SyncAndClose(
      *file,
      WriteAll(*file, RecordLine(mark == JournalMark::kApplying ? "applying" : "abandoned")));
}

// ---- reading ----

// The journal's lines, read in pieces so that no more than one line is held.
class JournalReader::Lines {
 public:
  Lines(FileSystem& files, const std::u16string& name, std::error_code& error)
      : file_(files.OpenRead(name, error)) {}
  bool Opened() const { return file_ != nullptr; }

  // The next line without its LF; complete is false for a last line with no
  // LF (cut short). False at the end of the file or on a read error.
  bool Next(std::string* line, bool* complete, std::error_code& error) {
    line->clear();
    for (;;) {
      if (position_ == size_ && !Fill(error)) return false;
      if (size_ == 0) {
        *complete = false;
        return !line->empty();
      }
      const char* begin = buffer_ + position_;
      const char* end = buffer_ + size_;
      const char* lf = std::find(begin, end, '\n');
      line->append(begin, lf);
      position_ = static_cast<size_t>(lf - buffer_);
      if (lf != end) {
        ++position_;
        *complete = true;
        return true;
      }
      // A journal's lines are short (a few names each), but a damaged one
      // could run on: past any line this program writes, it is damage.
      if (line->size() > kLongestLine) {
        *complete = true;
        return true;
      }
    }
  }

 private:
  // Longer than three names of the longest this program handles, escaped.
  static constexpr size_t kLongestLine = 3 * 3 * 32768 * 3 + 256;

  bool Fill(std::error_code& error) {
    position_ = 0;
    size_ = 0;
    if (!file_->Read(buffer_, sizeof buffer_, &size_)) {
      error = file_->Error() ? file_->Error() : std::make_error_code(std::errc::io_error);
      return false;
    }
    return true;
  }

  std::unique_ptr<ReadableFile> file_;
  char buffer_[16384];
  size_t position_ = 0;
  size_t size_ = 0;
};

namespace {

// A first line of NUL bytes: the journal's start never reached the disk (a
// power cut before its first sync leaves its blocks zeroed), so nothing it
// recorded can have been acted on. A zeroed block covers the header's line
// end too, so a line of zeros ended before the header's length is not that.
bool NeverReachedDisk(std::string_view header, bool complete) {
  const size_t zeroed = kHeader.size() - 1;
  if (header.empty() || (complete && header.size() < zeroed)) return false;
  return header.find_first_not_of('\0', 0) >= std::min(header.size(), zeroed);
}

// Whether line holds, whole, a record of a kind that only a sealed journal
// holds: at its start, or after bytes that damage joined to it (a line end
// changed, say).
bool HoldsSealedRecord(std::string_view line) {
  for (const std::string_view kind : {"end ", "applying *", "abandoned *"}) {
    for (size_t at = line.find(kind); at != std::string_view::npos; at = line.find(kind, at + 1)) {
      const std::string_view record = line.substr(at);
      const size_t star = record.rfind(" *");
      const std::string_view body = record.substr(0, star);
      const auto sum = ParseFixedHex(record.substr(star + 2), 8);
      if (sum && *sum == LineChecksum(body)) return true;
    }
  }
  return false;
}

}  // namespace

JournalReader::JournalReader(FileSystem& files, const std::u16string& name) {
  std::error_code error;
  lines_ = std::make_unique<Lines>(files, name, error);
  if (!lines_->Opened()) {
    scan_.error = error;
    Fail(JournalProblem::kUnreadable);
    return;
  }
  std::string header;
  bool complete = false;
  const bool read = lines_->Next(&header, &complete, error);
  scan_.line = 1;
  if (!read && error) {
    scan_.error = error;
    Fail(JournalProblem::kUnreadable);
  } else if (!complete && kHeader.starts_with(header)) {
    // Stopped before even the header was on disk: a journal of nothing.
    done_ = true;
    scan_.torn = !header.empty();
  } else if (NeverReachedDisk(header, complete)) {
    done_ = true;
    scan_.lost_tail = true;
  } else if (!complete || header + "\n" != kHeader) {
    Fail(JournalProblem::kForeign);
  }
  checksum_ = AddToChecksum(kChecksumStart, kHeader);
}

JournalReader::~JournalReader() = default;

bool JournalReader::Fail(JournalProblem problem) {
  scan_.problem = problem;
  done_ = true;
  have_pending_ = false;
  return false;
}

bool JournalReader::Damaged(std::string_view line) {
  // Once sealed, the journal was on disk as a whole before anything was
  // appended: a power cut cannot damage it, so damage is someone's doing.
  // Before, a power cut may leave anything after the last sync; but a
  // sealed line further on, whole, says the damage is not such a tail.
  if (ended_ || HoldsSealedRecord(line)) return Fail(JournalProblem::kDamaged);
  std::string later;
  bool complete = false;
  std::error_code error;
  while (lines_->Next(&later, &complete, error)) {
    if (HoldsSealedRecord(later)) return Fail(JournalProblem::kDamaged);
  }
  if (error) return Fail(JournalProblem::kDamaged);
  scan_.lost_tail = true;
  done_ = true;
  return false;
}

bool JournalReader::ReadRecord(std::string* line, std::string_view* body) {
  bool complete = false;
  std::error_code error;
  if (!lines_->Next(line, &complete, error)) {
    if (error) {
      scan_.error = error;
      return Fail(JournalProblem::kUnreadable);
    }
    done_ = true;
    return false;
  }
  ++scan_.line;
  // A line cut short is the one being written when the program stopped:
  // the end of what was recorded, not damage.
  if (!complete) {
    scan_.torn = true;
    done_ = true;
    return false;
  }
  const size_t star = line->rfind(" *");
  *body = std::string_view(*line).substr(0, star);
  const auto sum = star == std::string::npos
                       ? std::nullopt
                       : ParseFixedHex(std::string_view(*line).substr(star + 2), 8);
  if (!sum || *sum != LineChecksum(*body)) return Damaged(*line);
  line_start_ = checksum_;
  checksum_ = AddToChecksum(AddToChecksum(checksum_, *line), "\n");
  return true;
}

JournalProblem JournalReader::TakeJob(std::string_view body, JournalEntry* entry, bool* complete) {
  if (ended_) return JournalProblem::kDamaged;
  Fields fields(body);
  fields.Next();
  JournalEntry next;
  const auto job = ParseNumber<size_t>(fields.Next(), 10);
  const auto old = fields.Next();
  next.existed = old != "new";
  const auto old_id = next.existed ? ParseId(old) : FileId{};
  const auto target = ParseName(fields.Next());
  const auto stage = ParseName(fields.Next());
  const auto backup = ParseName(fields.Next());
  // A job recorded again before it was staged: its first names were taken,
  // and the new ones replace them.
  const bool again = have_pending_ && !pending_.staged && job && *job + 1 == scan_.jobs;
  if (!job || (*job != scan_.jobs && !again) || !old_id || !target || !stage || !backup ||
      !fields.AtEnd()) {
    return JournalProblem::kDamaged;
  }
  if (!AreStageNamesFor(*target, *stage, *backup)) return JournalProblem::kForeignName;
  next.job = *job;
  next.old_id = *old_id;
  next.target = *target;
  next.stage = *stage;
  next.backup = *backup;
  if (again) {
    pending_ = std::move(next);
    return JournalProblem::kNone;
  }
  // A job is recorded only once the one before it was staged.
  if (have_pending_ && !pending_.staged) return JournalProblem::kDamaged;
  ++scan_.jobs;
  scan_.dropped.push_back(false);
  *complete = have_pending_;
  if (have_pending_) *entry = std::move(pending_);
  pending_ = std::move(next);
  have_pending_ = true;
  return JournalProblem::kNone;
}

JournalProblem JournalReader::TakeStaged(std::string_view body) {
  Fields fields(body);
  fields.Next();
  const auto job = ParseNumber<size_t>(fields.Next(), 10);
  const auto id = ParseId(fields.Next());
  // A last field, which only a copy without a name has.
  const bool flagged = !fields.AtEnd();
  const bool unnamed = flagged && fields.Next() == std::string_view("unnamed");
  if (!job || !id || flagged != unnamed || !fields.AtEnd() || !have_pending_ ||
      pending_.job != *job || pending_.staged) {
    return JournalProblem::kDamaged;
  }
  // Only a new target's copy is ever staged without a name.
  if (unnamed && pending_.existed) return JournalProblem::kDamaged;
  pending_.staged = true;
  pending_.staged_id = *id;
  pending_.unnamed = unnamed;
  return JournalProblem::kNone;
}

JournalProblem JournalReader::TakeDrop(std::string_view body) {
  Fields fields(body);
  fields.Next();
  const auto job = ParseNumber<size_t>(fields.Next(), 10);
  if (!job || !fields.AtEnd() || ended_ || *job >= scan_.jobs || scan_.dropped[*job] ||
      (have_pending_ && pending_.job == *job && !pending_.staged)) {
    return JournalProblem::kDamaged;
  }
  scan_.dropped[*job] = true;
  return JournalProblem::kNone;
}

JournalProblem JournalReader::TakeFolder(std::string_view body) {
  Fields fields(body);
  fields.Next();
  const auto folder = ParseName(fields.Next());
  if (!folder || folder->empty() || !fields.AtEnd() || ended_) return JournalProblem::kDamaged;
  scan_.folders.push_back(*folder);
  return JournalProblem::kNone;
}

JournalProblem JournalReader::TakeEnd(std::string_view body) {
  Fields fields(body);
  fields.Next();
  const auto jobs = ParseNumber<size_t>(fields.Next(), 10);
  const auto sum = ParseNumber<uint64_t>(fields.Next(), 16);
  // Sealed as applying: the end line carries the mark (journals of older
  // runs have it on a line of its own, which TakeMark reads).
  const bool marked = !fields.AtEnd();
  const bool applying = marked && fields.Next() == "applying";
  // Sealed only once every job was staged.
  if (!jobs || !sum || marked != applying || !fields.AtEnd() || ended_ || *jobs != scan_.jobs ||
      *sum != line_start_ || (have_pending_ && !pending_.staged)) {
    return JournalProblem::kDamaged;
  }
  ended_ = true;
  scan_.state = applying ? JournalState::kApplying : JournalState::kStaged;
  return JournalProblem::kNone;
}

JournalProblem JournalReader::TakeMark(std::string_view body, JournalState from, JournalState to) {
  Fields fields(body);
  fields.Next();
  if (!fields.AtEnd() || scan_.state != from) return JournalProblem::kDamaged;
  scan_.state = to;
  return JournalProblem::kNone;
}

bool JournalReader::Next(JournalEntry* entry) {
  std::string line;
  std::string_view body;
  while (!done_ && ReadRecord(&line, &body)) {
    const std::string_view kind = body.substr(0, body.find(' '));
    bool complete = false;
    JournalProblem problem = JournalProblem::kDamaged;
    if (kind == "job") {
      problem = TakeJob(body, entry, &complete);
    } else if (kind == "staged") {
      problem = TakeStaged(body);
    } else if (kind == "drop") {
      problem = TakeDrop(body);
    } else if (kind == "folder") {
      problem = TakeFolder(body);
    } else if (kind == "end") {
      problem = TakeEnd(body);
    } else if (kind == "applying") {
      problem = TakeMark(body, JournalState::kStaged, JournalState::kApplying);
    } else if (kind == "abandoned") {
      problem = TakeMark(body, JournalState::kApplying, JournalState::kAbandoned);
    }
    if (problem == JournalProblem::kDamaged) {
      Damaged(line);
    } else if (problem != JournalProblem::kNone) {
      return Fail(problem);
    } else if (complete) {
      scan_.replaces = scan_.replaces || entry->existed;
      return true;
    }
  }
  if (!have_pending_ || scan_.problem != JournalProblem::kNone) return false;
  *entry = std::move(pending_);
  have_pending_ = false;
  scan_.replaces = scan_.replaces || entry->existed;
  return true;
}

JournalScan ScanJournal(FileSystem& files, const std::u16string& name) {
  JournalReader reader(files, name);
  JournalEntry entry;
  while (reader.Next(&entry)) {
  }
  return reader.Scan();
}

}  // namespace fp
