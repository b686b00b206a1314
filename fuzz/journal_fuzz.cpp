// Fuzz target: the all-or-nothing journal reader.

// The all-or-nothing journal reader, fed (in pieces of random sizes, with
// read errors) arbitrary bytes or a journal the writer made from fuzzed
// jobs, which is then perhaps cut, changed at one byte, or given a line
// removed or repeated. Whatever it reads, an entry it yields names a staged
// copy and backup of the hidden form in its target's own folder (as a plain
// reading of that form says), a journal that reads without a problem is
// consistent (jobs counted from 0, every job but one being staged when the
// last was staged), a journal the writer made reads back exactly, a cut one
// reads as far as it goes, and any other change is refused (or, in a
// journal with no mark, read as a tail a power cut lost). A line with no
// end is given up on, not held: the reader never reads far past the line
// it stopped at.
//
// The first four bytes steer: byte 0 bit 0 picks a written journal (the
// rest feeds its jobs) over raw bytes (the rest is the journal), bits 1-3
// all set add a line megabytes long, bit 4 makes reads fail; byte 1 is the
// size of each read (0: as asked); bytes 2 and 3 say where reads fail and
// how long the long line is.
//
// FP_WRITE_JOURNAL_SEEDS=folder makes the target write journals of the
// real writer there, as raw inputs, and stop: the seeds of its corpus.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/piecewise_file_system.h"
#include "transaction/journal.h"
#include "transaction/stage_name.h"

namespace {

using fp::FileId;
using fp::JournalEntry;
using fp::JournalProblem;
using fp::JournalScan;
using fp::JournalState;

const std::u16string kJournal = u"journal";
constexpr std::string_view kHeader = "fileplacer journal 1\n";
// More than the reader may hold of a line (the longest line the writer can
// produce) and what it reads ahead.
constexpr size_t kMostHeld = size_t{1} << 20;

// Names meet escaping, folders, the staged form's own characters, UTF-8 of
// every length and UTF-16 that is not well formed (lone surrogates, and
// escaped bytes that together would be UTF-8).
constexpr char16_t kNameAlphabet[] =
    u" %*\n\t\r\x7F/.\\-af0"
    u"\0"
    u"\u00E9\u0142\xD83D\xDE00"
    u"\xD800\xDBFF\xDC00\xDC80\xDCC3\xDCA9\xDCFF\xDFFF";

// The stage and backup names a target's job may have, read plainly: the
// target's folder (all up to its last separator) followed by ".fp-", the
// same sixteen lower-case hexadecimal digits, and ".new" or ".old"; the
// target itself is more than its folder.
bool OfTheStagedForm(const JournalEntry& entry) {
  const size_t last = entry.target.find_last_of(fp::PathDelimiters());
  const std::u16string folder =
      last == std::u16string::npos ? u"" : entry.target.substr(0, last + 1);
  if (entry.target.size() == folder.size()) return false;
  const auto digits = [&](const std::u16string& name,
                          std::u16string_view suffix) -> std::optional<std::u16string> {
    if (name.size() != folder.size() + 24 || name.compare(0, folder.size(), folder) != 0) {
      return std::nullopt;
    }
    const std::u16string leaf = name.substr(folder.size());
    if (leaf.compare(0, 4, u".fp-") != 0 || leaf.compare(20, 4, suffix) != 0) return std::nullopt;
    for (size_t i = 4; i < 20; ++i) {
      if (std::u16string_view(u"0123456789abcdef").find(leaf[i]) == std::u16string_view::npos) {
        return std::nullopt;
      }
    }
    return leaf.substr(4, 16);
  };
  const auto stage = digits(entry.stage, u".new");
  const auto backup = digits(entry.backup, u".old");
  return stage && backup && *stage == *backup;
}

size_t CountLines(std::string_view text) {
  size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

// Where line number (from 1) starts; the end when there are fewer lines.
size_t LineStart(std::string_view text, size_t number) {
  size_t at = 0;
  for (size_t line = 1; line < number; ++line) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return text.size();
    at = lf + 1;
  }
  return at;
}

struct Reading {
  std::vector<JournalEntry> entries;
  JournalScan scan;
  size_t bytes_read = 0;
};

bool SameScan(const JournalScan& a, const JournalScan& b) {
  return a.problem == b.problem && a.error == b.error && a.line == b.line && a.state == b.state &&
         a.torn == b.torn && a.lost_tail == b.lost_tail && a.jobs == b.jobs &&
         a.dropped == b.dropped;
}

std::string Describe(const JournalEntry& entry) {
  const auto id = [](const FileId& file) {
    return std::to_string(file.volume) + "." + std::to_string(file.high) + "." +
           std::to_string(file.low);
  };
  return "job " + std::to_string(entry.job) + " " + (entry.existed ? id(entry.old_id) : "new") +
         " " + fp::fuzz::Show(entry.target) + " " + fp::fuzz::Show(entry.stage) + " " +
         fp::fuzz::Show(entry.backup) + (entry.staged ? " staged " + id(entry.staged_id) : "") +
         (entry.unnamed ? " unnamed" : "");
}

bool SameEntry(const JournalEntry& a, const JournalEntry& b) {
  fp::fuzz::Context() += "\nread  " + Describe(a) + "\nwrote " + Describe(b);
  return a.job == b.job && a.target == b.target && a.stage == b.stage && a.backup == b.backup &&
         a.existed == b.existed && a.old_id == b.old_id && a.staged == b.staged &&
         a.staged_id == b.staged_id && a.unnamed == b.unnamed;
}

// Whether the file system's reads of a run may fail.
enum class Reads { kWork, kMayFail };

// Reads the journal whole and checks what holds for any content.
Reading ReadAndCheck(fp::fuzz::PiecewiseFileSystem& files, Reads reads) {
  const std::string content = files.Content(kJournal);
  const size_t lines = CountLines(content);
  Reading reading;
  files.handed_out = 0;
  {
    fp::JournalReader reader(files, kJournal);
    JournalEntry entry;
    while (reader.Next(&entry)) {
      reading.entries.push_back(entry);
      // A job takes a line of its own at least: more would be a loop.
      FP_FUZZ_CHECK(reading.entries.size() <= lines);
    }
    // The end stays the end.
    FP_FUZZ_CHECK(!reader.Next(&entry));
    reading.scan = reader.Scan();
  }
  reading.bytes_read = files.handed_out;
  const JournalScan& scan = reading.scan;

  FP_FUZZ_CHECK(scan.line <= lines + 1);
  FP_FUZZ_CHECK(scan.dropped.size() == scan.jobs);
  FP_FUZZ_CHECK(reading.entries.size() <= scan.jobs);
  FP_FUZZ_CHECK((scan.problem == JournalProblem::kUnreadable) == static_cast<bool>(scan.error));
  if (reads == Reads::kWork) FP_FUZZ_CHECK(scan.problem != JournalProblem::kUnreadable);
  // Only the line it stopped at is held, never the rest of the file; past a
  // damaged line it reads on, a line at a time, only to tell a tail lost to
  // a power cut from damage.
  if (scan.problem != JournalProblem::kDamaged && !scan.lost_tail) {
    FP_FUZZ_CHECK(reading.bytes_read <= LineStart(content, scan.line) + kMostHeld);
  }
  for (size_t i = 0; i < reading.entries.size(); ++i) {
    const JournalEntry& entry = reading.entries[i];
    FP_FUZZ_CHECK(entry.job == i);
    FP_FUZZ_CHECK(OfTheStagedForm(entry));
  }
  if (scan.problem == JournalProblem::kNone) {
    FP_FUZZ_CHECK(reading.entries.size() == scan.jobs);
    // A header of NUL bytes is one that never reached the disk.
    FP_FUZZ_CHECK(content.starts_with(kHeader) || kHeader.starts_with(content) ||
                  (scan.lost_tail && content.starts_with(std::string(
                                         std::min(content.size(), kHeader.size() - 1), '\0'))));
    // Read to its end: torn when that end is not a line's.
    if (!scan.lost_tail) FP_FUZZ_CHECK(scan.torn == (!content.empty() && content.back() != '\n'));
    // A lost tail is never a sealed journal's.
    if (scan.lost_tail) FP_FUZZ_CHECK(scan.state == JournalState::kStaging);
    for (size_t i = 0; i < scan.jobs; ++i) {
      const JournalEntry& entry = reading.entries[i];
      // A job is recorded once the one before it is staged, and a journal
      // is sealed once every job is; a copy is dropped once it was staged.
      if (i + 1 < scan.jobs || scan.state != JournalState::kStaging) FP_FUZZ_CHECK(entry.staged);
      if (scan.dropped[i]) FP_FUZZ_CHECK(entry.staged);
    }
  }
  // ScanJournal is the same reading.
  FP_FUZZ_CHECK(SameScan(fp::ScanJournal(files, kJournal), scan));
  return reading;
}

FileId PickId(FuzzedDataProvider& data) {
  // Small numbers mostly: they have their own spellings' edge (a lone 0).
  if (data.ConsumeBool()) {
    return FileId{data.ConsumeIntegralInRange<uint64_t>(0, 2), 0,
                  data.ConsumeIntegralInRange<uint64_t>(0, 17)};
  }
  return FileId{data.ConsumeIntegral<uint64_t>(), data.ConsumeIntegral<uint64_t>(),
                data.ConsumeIntegral<uint64_t>()};
}

std::u16string PickTarget(FuzzedDataProvider& data) {
  std::u16string target = fp::fuzz::PickText(
      data, std::u16string_view(kNameAlphabet, sizeof kNameAlphabet / sizeof kNameAlphabet[0] - 1),
      14);
  // A target is a file, never a folder.
  if (target.empty() || fp::PathDelimiters().find(target.back()) != std::u16string_view::npos) {
    target += u't';
  }
  return target;
}

// A journal as the writer made it, with what reading it must give.
struct Written {
  std::string text;
  std::vector<JournalEntry> entries;
  std::vector<std::vector<std::u16string>> stages;  // every stage name a job was recorded with
  std::vector<bool> dropped;
  bool sealed = false;
  JournalState state = JournalState::kStaging;
  size_t end_start = SIZE_MAX;  // where the end line starts
  std::vector<size_t> ends;     // where the end line and each mark end
};

Written Write(fp::test::MemoryFileSystem& files, FuzzedDataProvider& data) {
  Written written;
  std::error_code error;
  auto writer = fp::JournalWriter::Create(files, kJournal, error);
  FP_FUZZ_CHECK(writer != nullptr);
  const size_t jobs = data.ConsumeIntegralInRange<size_t>(0, 5);
  bool all_staged = true;
  for (size_t i = 0; i < jobs && all_staged; ++i) {
    JournalEntry entry;
    entry.job = i;
    entry.target = PickTarget(data);
    entry.existed = data.ConsumeBool();
    if (entry.existed) entry.old_id = PickId(data);
    written.stages.emplace_back();
    // A job may be recorded again when its first names were taken.
    const int records = data.ConsumeIntegralInRange<int>(1, 3);
    for (int record = 0; record < records; ++record) {
      const fp::StageNames names =
          fp::StageNamesFor(entry.target, data.ConsumeIntegral<uint64_t>());
      entry.stage = names.stage;
      entry.backup = names.backup;
      writer->AddJob(entry);
      written.stages.back().push_back(entry.stage);
      if (data.ConsumeBool()) FP_FUZZ_CHECK(writer->Flush());
    }
    written.dropped.push_back(false);
    // Only the last job can be left unstaged: staging stopped there.
    if (i + 1 == jobs && data.ConsumeBool()) {
      all_staged = false;
    } else {
      entry.staged = true;
      entry.staged_id = PickId(data);
      // Only a new target's copy may wait without a name.
      entry.unnamed = !entry.existed && data.ConsumeBool();
      writer->AddStaged(i, entry.staged_id,
                        entry.unnamed ? fp::JournalWriter::StagedAs::kUnnamed
                                      : fp::JournalWriter::StagedAs::kNamed);
      if (data.ConsumeBool()) {
        const size_t earlier = data.ConsumeIntegralInRange<size_t>(0, i);
        if (!written.dropped[earlier]) {
          writer->AddDrop(earlier);
          written.dropped[earlier] = true;
        }
      }
    }
    written.entries.push_back(entry);
  }
  FP_FUZZ_CHECK(writer->Flush());
  if (all_staged && data.ConsumeBool()) {
    written.sealed = true;
    written.end_start = files.Content(kJournal).size();
    FP_FUZZ_CHECK(writer->Seal(written.entries.size()));
    written.ends.push_back(files.Content(kJournal).size());
    written.state = JournalState::kStaged;
    const int marks = data.ConsumeIntegralInRange<int>(0, 2);
    for (int mark = 0; mark < marks; ++mark) {
      FP_FUZZ_CHECK(fp::AppendJournalMark(
          files, kJournal, mark == 0 ? fp::JournalMark::kApplying : fp::JournalMark::kAbandoned));
      written.ends.push_back(files.Content(kJournal).size());
      written.state = mark == 0 ? JournalState::kApplying : JournalState::kAbandoned;
    }
  }
  writer.reset();
  written.text = files.Content(kJournal);
  return written;
}

// The state a journal cut at byte cut reads with: that of the last of
// the end line and the marks that is whole.
JournalState StateWhenCut(const Written& written, size_t cut) {
  static constexpr JournalState kAfter[] = {JournalState::kStaged, JournalState::kApplying,
                                            JournalState::kAbandoned};
  JournalState state = JournalState::kStaging;
  for (size_t i = 0; i < written.ends.size(); ++i) {
    if (cut >= written.ends[i]) state = kAfter[i];
  }
  return state;
}

void CheckWritten(fp::fuzz::PiecewiseFileSystem& files, FuzzedDataProvider& data) {
  const Written written = Write(files, data);
  const Reading whole = ReadAndCheck(files, Reads::kWork);
  fp::fuzz::Context() = "written journal:\n" + written.text;
  FP_FUZZ_CHECK(whole.scan.problem == JournalProblem::kNone);
  FP_FUZZ_CHECK(whole.scan.state == written.state);
  FP_FUZZ_CHECK(whole.scan.jobs == written.entries.size());
  FP_FUZZ_CHECK(whole.scan.dropped == written.dropped);
  FP_FUZZ_CHECK(whole.entries.size() == written.entries.size());
  for (size_t i = 0; i < whole.entries.size(); ++i) {
    FP_FUZZ_CHECK(SameEntry(whole.entries[i], written.entries[i]));
  }
  if (written.text.empty()) return;

  std::vector<std::string> lines;
  for (size_t at = 0; at < written.text.size();) {
    const size_t lf = written.text.find('\n', at);
    lines.push_back(written.text.substr(at, lf + 1 - at));
    at = lf + 1;
  }
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      // Cut short: read as far as it goes, as the program stopped there.
      const size_t cut = data.ConsumeIntegralInRange<size_t>(0, written.text.size() - 1);
      files.AddFile(kJournal, written.text.substr(0, cut));
      const Reading read = ReadAndCheck(files, Reads::kWork);
      FP_FUZZ_CHECK(read.scan.problem == JournalProblem::kNone);
      FP_FUZZ_CHECK(read.scan.state == StateWhenCut(written, cut));
      FP_FUZZ_CHECK(read.entries.size() <= written.entries.size());
      if (cut >= written.end_start) FP_FUZZ_CHECK(read.entries.size() == written.entries.size());
      for (size_t i = 0; i < read.entries.size(); ++i) {
        const JournalEntry& got = read.entries[i];
        const JournalEntry& wrote = written.entries[i];
        FP_FUZZ_CHECK(got.target == wrote.target && got.existed == wrote.existed &&
                      got.old_id == wrote.old_id);
        FP_FUZZ_CHECK(std::find(written.stages[i].begin(), written.stages[i].end(), got.stage) !=
                      written.stages[i].end());
        FP_FUZZ_CHECK(!got.staged || (wrote.staged && got.staged_id == wrote.staged_id));
        if (read.scan.dropped[i]) FP_FUZZ_CHECK(written.dropped[i]);
        if (cut >= written.end_start) FP_FUZZ_CHECK(SameEntry(got, wrote));
      }
      break;
    }
    case 1: {
      // One byte changed: refused, but for the last line's end, whose loss
      // reads as that line never finished, and but for a journal with no
      // mark, which reads as one whose tail a power cut lost while staging
      // (as far as the change, the jobs it wrote).
      const size_t at = data.ConsumeIntegralInRange<size_t>(0, written.text.size() - 1);
      std::string changed = written.text;
      changed[at] = static_cast<char>(changed[at] ^ data.ConsumeIntegralInRange<int>(1, 255));
      files.AddFile(kJournal, changed);
      const Reading read = ReadAndCheck(files, Reads::kWork);
      if (at + 1 < written.text.size() && read.scan.problem == JournalProblem::kNone) {
        FP_FUZZ_CHECK(read.scan.lost_tail && written.ends.size() <= 1);
        FP_FUZZ_CHECK(read.entries.size() <= written.entries.size());
        for (size_t i = 0; i < read.entries.size(); ++i) {
          FP_FUZZ_CHECK(read.entries[i].target == written.entries[i].target);
        }
      }
      break;
    }
    default: {
      // A line lost or repeated before the end line: the end line's
      // checksum covers every one of them.
      if (!written.sealed) break;
      const size_t end_line =
          CountLines(std::string_view(written.text).substr(0, written.end_start));
      if (end_line < 2) break;  // no line between the header and the end line
      const size_t line = data.ConsumeIntegralInRange<size_t>(1, end_line - 1);
      std::vector<std::string> edited = lines;
      if (data.ConsumeBool()) {
        edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(line));
      } else {
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(line), lines[line]);
      }
      std::string text;
      for (const std::string& each : edited) text += each;
      files.AddFile(kJournal, text);
      FP_FUZZ_CHECK(ReadAndCheck(files, Reads::kWork).scan.problem != JournalProblem::kNone);
      break;
    }
  }
}

// Writes the journals of a few lists, as raw inputs, into folder.
void WriteSeeds(const char* folder) {
  struct Seed {
    const char* name;
    std::vector<std::u16string> targets;
    size_t staged;  // how many jobs were staged
    bool sealed;
    int marks;
  };
  const Seed seeds[] = {
      {"staged-two", {u"d/a.txt", u"d/b.txt"}, 2, true, 0},
      {"applying-three-one-dropped", {u"d/a.txt", u"e/b", u"d/a.txt"}, 3, true, 1},
      {"abandoned", {u"a", u"d e/with blank"}, 2, true, 2},
      {"staging-cut-short", {u"d/a.txt", u"d/100% x"}, 1, false, 0},
  };
  for (const Seed& seed : seeds) {
    fp::test::MemoryFileSystem files;
    std::error_code error;
    auto writer = fp::JournalWriter::Create(files, kJournal, error);
    for (size_t i = 0; i < seed.targets.size(); ++i) {
      JournalEntry entry;
      entry.job = i;
      entry.target = seed.targets[i];
      entry.existed = i % 2 == 0;
      entry.old_id = entry.existed ? FileId{1, 0, 10 + i} : FileId{};
      const fp::StageNames names = fp::StageNamesFor(entry.target, 0x5eed0000 + i);
      entry.stage = names.stage;
      entry.backup = names.backup;
      writer->AddJob(entry);
      if (i < seed.staged) {
        writer->AddStaged(i, FileId{1, 0, 20 + i});
        // A target written again: the earlier copy is dropped.
        for (size_t earlier = 0; earlier < i; ++earlier) {
          if (seed.targets[earlier] == entry.target) writer->AddDrop(earlier);
        }
      }
    }
    static_cast<void>(writer->Flush());
    if (seed.sealed) static_cast<void>(writer->Seal(seed.targets.size()));
    writer.reset();
    for (int mark = 0; mark < seed.marks; ++mark) {
      static_cast<void>(fp::AppendJournalMark(
          files, kJournal, mark == 0 ? fp::JournalMark::kApplying : fp::JournalMark::kAbandoned));
    }
    std::ofstream out(std::string(folder) + "/" + seed.name, std::ios::binary);
    out << std::string(4, '\0') << files.Content(kJournal);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (const char* folder = std::getenv("FP_WRITE_JOURNAL_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = bytes[0];
  const size_t steer = static_cast<size_t>(bytes[2] | bytes[3] << 8);
  fp::fuzz::PiecewiseFileSystem files;
  if (bytes[1] != 0) files.pieces.push_back(bytes[1]);
  fp::fuzz::Context().clear();

  if ((flags & 1) != 0) {
    FuzzedDataProvider data(bytes + 4, size - 4);
    CheckWritten(files, data);
    return 0;
  }
  std::string content(reinterpret_cast<const char*>(bytes + 4), size - 4);
  if ((flags & 0x0E) == 0x0E) {
    // A line megabytes long, without an end.
    content.insert(steer % (content.size() + 1), (steer % 4096 + 1) * 512, 'x');
  }
  const bool reads_fail = (flags & 0x10) != 0;
  if (reads_fail) files.fail_after = steer;
  files.AddFile(kJournal, content);
  ReadAndCheck(files, reads_fail ? Reads::kMayFail : Reads::kWork);
  return 0;
}
