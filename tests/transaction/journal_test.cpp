// Tests of the all-or-nothing journal.

// The journal of an all-or-nothing job list: what is written reads back
// whole, and a journal that was cut short, damaged or that names files
// outside its jobs' folders is told apart from a good one.
#include "transaction/journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/memory_file_system.h"
#include "transaction/stage_name.h"

namespace fp {
namespace {

const std::u16string kJournal = u"fileplacer.journal";

std::u16string In(const std::u16string& folder, const std::u16string& name) {
  return folder + PathDelimiters()[0] + name;
}

// Whether a journal entry's target existed before the list.
enum class Target { kNew, kExisting };

JournalEntry Entry(size_t job, const std::u16string& target, uint64_t key, Target before) {
  JournalEntry entry;
  entry.job = job;
  entry.target = target;
  const StageNames names = StageNamesFor(target, key);
  entry.stage = names.stage;
  entry.backup = names.backup;
  entry.existed = before == Target::kExisting;
  if (entry.existed) entry.old_id = {7, 0, 100 + job};
  return entry;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

class JournalTest : public ::testing::Test {
 protected:
  // Names that need escaping: blanks, control characters, "%", a byte that
  // is not UTF-8 (a lone surrogate in memory), letters beyond ASCII.
  const std::vector<std::u16string> targets = {
      In(u"d", u"plain.txt"), In(u"d e", u"with blank\tand tab"), In(u"d", u"100% \n new"),
      In(u"d", std::u16string(u"raw\xDC80") + u"\u017C\u00F3\u0142w")};

  // A journal of four jobs, the second replaced by the fourth's copy.
  std::vector<JournalEntry> WriteGood() {
    std::error_code error;
    auto writer = JournalWriter::Create(fs, kJournal, error);
    EXPECT_TRUE(writer) << error.message();
    std::vector<JournalEntry> entries;
    for (size_t i = 0; i < targets.size(); ++i) {
      JournalEntry entry =
          Entry(i, targets[i], 0x1000 + i, i % 2 == 0 ? Target::kExisting : Target::kNew);
      writer->AddJob(entry);
      EXPECT_TRUE(writer->Flush());
      entry.staged = true;
      entry.staged_id = {7, 1, 200 + i};
      // A new target's copy may have been staged without a name.
      entry.unnamed = i == 3;
      writer->AddStaged(
          i, entry.staged_id,
          entry.unnamed ? JournalWriter::StagedAs::kUnnamed : JournalWriter::StagedAs::kNamed);
      entries.push_back(entry);
    }
    writer->AddDrop(1);
    EXPECT_TRUE(writer->Seal(entries.size()));
    return entries;
  }

  std::vector<JournalEntry> ReadAll(JournalScan* scan) {
    JournalReader reader(fs, kJournal);
    std::vector<JournalEntry> entries;
    JournalEntry entry;
    while (reader.Next(&entry)) entries.push_back(entry);
    *scan = reader.Scan();
    return entries;
  }

  void Rewrite(const std::string& text) { fs.AddFile(kJournal, text); }

  test::MemoryFileSystem fs;
};

void ExpectSame(const JournalEntry& read, const JournalEntry& written) {
  EXPECT_EQ(read.job, written.job);
  EXPECT_EQ(read.target, written.target);
  EXPECT_EQ(read.stage, written.stage);
  EXPECT_EQ(read.backup, written.backup);
  EXPECT_EQ(read.existed, written.existed);
  EXPECT_EQ(read.old_id, written.old_id);
  EXPECT_EQ(read.staged, written.staged);
  EXPECT_EQ(read.staged_id, written.staged_id);
  EXPECT_EQ(read.unnamed, written.unnamed);
}

TEST_F(JournalTest, WhatIsWrittenReadsBackWithItsState) {
  const std::vector<JournalEntry> written = WriteGood();
  JournalScan scan;
  const std::vector<JournalEntry> read = ReadAll(&scan);
  ASSERT_EQ(scan.problem, JournalProblem::kNone);
  EXPECT_EQ(scan.state, JournalState::kStaged);
  EXPECT_EQ(scan.jobs, written.size());
  EXPECT_EQ(scan.dropped, (std::vector<bool>{false, true, false, false}));
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) ExpectSame(read[i], written[i]);

  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
  EXPECT_EQ(ScanJournal(fs, kJournal).state, JournalState::kApplying);
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kAbandoned));
  EXPECT_EQ(ScanJournal(fs, kJournal).state, JournalState::kAbandoned);
}

TEST_F(JournalTest, NamesThatAreNotWellFormedReadBackExactly) {
  // A Windows name may hold lone surrogates, and a Linux name's bytes that
  // are not UTF-8 stand for U+DC80..U+DCFF: neither is written as bytes,
  // which could read back as other characters.
  const std::vector<std::u16string> names = {
      In(u"d", u"high\xD800 alone"),
      In(u"d", u"low\xDE00 alone"),
      In(u"d", u"ends high\xDBFF"),
      In(u"d", u"\xDCC3\xDCA9 bytes that together are UTF-8"),
      In(u"d", u"\xDCED\xDCA0\xDC80 the bytes of a lone surrogate"),
      In(u"d\xDCFF", u"\xD83D\xDE00 a pair"),
      In(u"d", u"%75d800 looks like an escape"),
  };
  std::error_code error;
  auto writer = JournalWriter::Create(fs, kJournal, error);
  ASSERT_TRUE(writer);
  for (size_t i = 0; i < names.size(); ++i) {
    writer->AddJob(Entry(i, names[i], i, Target::kNew));
    writer->AddStaged(i, {1, 1, i});
  }
  ASSERT_TRUE(writer->Seal(names.size()));
  JournalScan scan;
  const std::vector<JournalEntry> read = ReadAll(&scan);
  ASSERT_EQ(scan.problem, JournalProblem::kNone);
  ASSERT_EQ(read.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(read[i].target, names[i]) << i;
    EXPECT_EQ(read[i].stage, StageNamesFor(names[i], i).stage) << i;
  }
}

TEST_F(JournalTest, AJobRecordedAgainUnderNewNamesReplacesItsFirstNames) {
  std::error_code error;
  auto writer = JournalWriter::Create(fs, kJournal, error);
  ASSERT_TRUE(writer);
  writer->AddJob(Entry(0, targets[0], 1, Target::kNew));
  const JournalEntry again = Entry(0, targets[0], 2, Target::kNew);
  writer->AddJob(again);
  writer->AddStaged(0, {1, 1, 1});
  ASSERT_TRUE(writer->Seal(1));
  JournalScan scan;
  const std::vector<JournalEntry> read = ReadAll(&scan);
  ASSERT_EQ(scan.problem, JournalProblem::kNone);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].stage, again.stage);
}

TEST_F(JournalTest, FoldersMadeForTheListReadBackInTheirOrder) {
  std::error_code error;
  auto writer = JournalWriter::Create(fs, kJournal, error);
  ASSERT_TRUE(writer);
  const std::vector<std::u16string> folders = {In(u"d", u"new"), In(In(u"d", u"new"), u"100% e")};
  for (const std::u16string& folder : folders) writer->AddFolder(folder);
  writer->AddJob(Entry(0, In(folders[1], u"t"), 1, Target::kNew));
  writer->AddStaged(0, {1, 1, 1});
  ASSERT_TRUE(writer->Seal(1));
  JournalScan scan;
  ASSERT_EQ(ReadAll(&scan).size(), 1U);
  ASSERT_EQ(scan.problem, JournalProblem::kNone);
  EXPECT_EQ(scan.folders, folders);
  // Journals of runs that made no folder have none; a folder recorded
  // after the end line is damage, as any record there is.
  const std::string text = fs.Content(kJournal);
  std::vector<std::string> lines = SplitLines(text);
  writer.reset();
  std::error_code again;
  auto plain = JournalWriter::Create(fs, kJournal, again);
  plain->AddJob(Entry(0, In(folders[1], u"t"), 1, Target::kNew));
  plain->AddStaged(0, {1, 1, 1});
  ASSERT_TRUE(plain->Seal(1));
  EXPECT_TRUE(ScanJournal(fs, kJournal).folders.empty());
  lines.push_back(lines[1]);  // the first folder record again, after the end
  Rewrite(JoinLines(lines));
  EXPECT_EQ(ScanJournal(fs, kJournal).problem, JournalProblem::kDamaged);
}

TEST_F(JournalTest, AJournalCutShortReadsAsFarAsItGoes) {
  WriteGood();
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
  const std::string whole = fs.Content(kJournal);
  const std::vector<std::string> lines = SplitLines(whole);
  const size_t header_end = lines[0].size();
  const size_t mark_start = whole.size() - lines.back().size();
  const size_t end_start = mark_start - lines[lines.size() - 2].size();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Rewrite(whole.substr(0, cut));
    JournalScan scan;
    const std::vector<JournalEntry> read = ReadAll(&scan);
    ASSERT_EQ(scan.problem, JournalProblem::kNone) << cut;
    // A mark appended now would join the line cut short.
    EXPECT_EQ(scan.torn, cut > 0 && whole[cut - 1] != '\n') << cut;
    // Stopped before the header was whole: a journal of nothing.
    if (cut < header_end) {
      EXPECT_EQ(scan.jobs, 0U) << cut;
    }
    // Staging cut short, sealed, or sealed with the mark cut short.
    EXPECT_EQ(scan.state, cut < mark_start ? JournalState::kStaging : JournalState::kStaged) << cut;
    if (cut >= end_start) {
      EXPECT_EQ(read.size(), 4U);
    }
    for (const JournalEntry& entry : read) EXPECT_EQ(entry.target, targets[entry.job]) << cut;
  }
}

// A list whose copies are on disk already seals its journal as applying in
// one line: it reads so, goes on to the abandoned mark as older journals
// do and takes no second applying mark; cut anywhere in that line, it reads
// as staging cut short, so the list goes back.
TEST_F(JournalTest, AJournalSealedAsApplyingReadsSoOnlyOnceItsEndLineIsWhole) {
  std::error_code error;
  auto writer = JournalWriter::Create(fs, kJournal, error);
  ASSERT_TRUE(writer);
  writer->AddJob(Entry(0, targets[0], 1, Target::kExisting));
  writer->AddStaged(0, {7, 1, 200});
  ASSERT_TRUE(writer->Seal(1, JournalWriter::SealedAs::kApplying));
  const std::string whole = fs.Content(kJournal);
  JournalScan scan = ScanJournal(fs, kJournal);
  ASSERT_EQ(scan.problem, JournalProblem::kNone);
  EXPECT_EQ(scan.state, JournalState::kApplying);
  EXPECT_EQ(scan.jobs, 1U);
  EXPECT_TRUE(scan.replaces);
  const size_t end_start = whole.size() - SplitLines(whole).back().size();
  for (size_t cut = end_start; cut < whole.size(); ++cut) {
    Rewrite(whole.substr(0, cut));
    scan = ScanJournal(fs, kJournal);
    EXPECT_EQ(scan.problem, JournalProblem::kNone) << cut;
    EXPECT_EQ(scan.state, JournalState::kStaging) << cut;
  }
  Rewrite(whole);
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
  EXPECT_EQ(ScanJournal(fs, kJournal).problem, JournalProblem::kDamaged);
  Rewrite(whole);
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kAbandoned));
  EXPECT_EQ(ScanJournal(fs, kJournal).state, JournalState::kAbandoned);
}

TEST_F(JournalTest, EveryChangedByteIsNoticed) {
  WriteGood();
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
  const std::string whole = fs.Content(kJournal);
  for (size_t at = 0; at + 1 < whole.size(); ++at) {
    for (const char flip : {'\x01', '\x20', '\x7F'}) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      Rewrite(damaged);
      const JournalScan scan = ScanJournal(fs, kJournal);
      EXPECT_NE(scan.problem, JournalProblem::kNone) << at << " " << int(flip);
    }
  }
  // The last byte ends the mark: without it the mark reads as one being
  // written when the program stopped, so the list was not yet applying.
  std::string torn = whole;
  torn.back() = 'x';
  Rewrite(torn);
  EXPECT_EQ(ScanJournal(fs, kJournal).state, JournalState::kStaged);
}

TEST_F(JournalTest, LinesLostRepeatedOrOutOfOrderAreNoticed) {
  WriteGood();
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
  const std::vector<std::string> lines = SplitLines(fs.Content(kJournal));
  // Every line but the header and the mark (whose loss reads as a list
  // not yet applying) is covered by the end line.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string> without = lines;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    Rewrite(JoinLines(without));
    EXPECT_NE(ScanJournal(fs, kJournal).problem, JournalProblem::kNone) << "without " << i;

    std::vector<std::string> twice = lines;
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
    Rewrite(JoinLines(twice));
    EXPECT_NE(ScanJournal(fs, kJournal).problem, JournalProblem::kNone) << "twice " << i;

    std::vector<std::string> swapped = lines;
    std::swap(swapped[i], swapped[i + 1]);
    Rewrite(JoinLines(swapped));
    EXPECT_NE(ScanJournal(fs, kJournal).problem, JournalProblem::kNone) << "swapped " << i;
  }
}

// A power cut while staging leaves the journal's unsynced end as the disk
// had it: zeroed, or stale bytes, perhaps followed by lines written later.
// Before any sealed record that is a lost tail, read as far as it was
// whole; past a sealed record (which only follows a sync of all before it)
// it is damage.
TEST_F(JournalTest, ATailAPowerCutLostIsToldFromDamage) {
  WriteGood();
  ASSERT_TRUE(AppendJournalMark(fs, kJournal, JournalMark::kApplying));
  const std::vector<std::string> lines = SplitLines(fs.Content(kJournal));
  // lines: the header, job 0, staged 0, job 1, ..., drop 1, end, applying.
  const std::string first = lines[0] + lines[1] + lines[2];
  const std::string zeros(64, '\0');
  const std::string stale = "\x13\x88job 7 new d/x d/.fp-1.new d/.fp-1.old *00000000\n";
  struct Case {
    const char* what;
    std::string text;
    JournalProblem problem;
    size_t jobs;  // read, when no problem
  };
  const Case cases[] = {
      {"zeroed whole", std::string(200, '\0'), JournalProblem::kNone, 0},
      {"zeroed header, lines after", zeros + "\n" + lines[1], JournalProblem::kNone, 0},
      {"zeroed after the first job", first + zeros, JournalProblem::kNone, 1},
      {"zeroed, then lines written later", first + zeros + lines[3] + lines[4],
       JournalProblem::kNone, 1},
      {"stale bytes, then lines written later", first + stale + lines[3], JournalProblem::kNone, 1},
      {"stale bytes, then the end line", first + stale + lines[lines.size() - 2],
       JournalProblem::kDamaged, 0},
      {"stale bytes, then the applying mark", first + stale + lines.back(),
       JournalProblem::kDamaged, 0},
      {"a line out of place, then nothing", first + lines[5], JournalProblem::kNone, 1},
      {"a header of something else", "\x01" + zeros + "\n" + lines[1], JournalProblem::kForeign, 0},
      // A zeroed block has no line end inside the header's bytes.
      {"a short line of zeros, then lines", std::string(5, '\0') + "\n" + lines[1],
       JournalProblem::kForeign, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rewrite(c.text);
    JournalScan scan;
    const std::vector<JournalEntry> read = ReadAll(&scan);
    EXPECT_EQ(scan.problem, c.problem);
    if (c.problem != JournalProblem::kNone) continue;
    // Zeros with no line end after them read as a line being written.
    EXPECT_TRUE(scan.lost_tail || scan.torn);
    EXPECT_EQ(scan.state, JournalState::kStaging);
    EXPECT_EQ(scan.jobs, c.jobs);
    ASSERT_EQ(read.size(), c.jobs);
    for (const JournalEntry& entry : read) EXPECT_EQ(entry.target, targets[entry.job]);
  }
}

TEST_F(JournalTest, StagedCopiesOutsideTheirTargetsFolderAreRefused) {
  const std::u16string target = In(u"d", u"t");
  const StageNames good = StageNamesFor(target, 5);
  const StageNames other = StageNamesFor(In(u"e", u"t"), 5);
  struct Case {
    std::u16string stage;
    std::u16string backup;
  };
  const Case cases[] = {
      {other.stage, good.backup},
      {good.stage, other.backup},
      {good.stage, StageNamesFor(target, 6).backup},  // not one job's pair
      {In(u"d", u"t.tmp"), good.backup},              // not the hidden form
      {In(u"d", u"important"), In(u"d", u"other")},
      {good.backup, good.stage},  // swapped
  };
  for (const Case& c : cases) {
    std::error_code error;
    auto writer = JournalWriter::Create(fs, kJournal, error);
    ASSERT_TRUE(writer);
    JournalEntry entry = Entry(0, target, 5, Target::kExisting);
    entry.stage = c.stage;
    entry.backup = c.backup;
    writer->AddJob(entry);
    writer->AddStaged(0, {1, 1, 1});
    ASSERT_TRUE(writer->Seal(1));
    EXPECT_EQ(ScanJournal(fs, kJournal).problem, JournalProblem::kForeignName);
  }
  // A folder is never a target.
  EXPECT_FALSE(AreStageNamesFor(In(u"d", u""), In(u"d", StageLeaf(5)),
                                StageNamesFor(In(u"d", u"x"), 5).backup));
  EXPECT_TRUE(AreStageNamesFor(target, good.stage, good.backup));
}

// Only a new target's copy is staged without a name, and the staged line
// says so in one word alone: any other ending is damage.
TEST_F(JournalTest, AStagedLineEndsInNothingOrInUnnamedForANewTarget) {
  const std::u16string target = In(u"d", u"t");
  // A journal of the job and a staged line of that ending, whose own
  // checksum (FNV-1a, as the writer's) checks out.
  const auto journal_of = [&](Target kind, const std::string& ending) {
    std::error_code error;
    auto writer = JournalWriter::Create(fs, kJournal, error);
    EXPECT_TRUE(writer);
    writer->AddJob(Entry(0, target, 5, kind));
    EXPECT_TRUE(writer->Close());
    const std::string body = "staged 0 1.1.9" + ending;
    uint32_t sum = 2166136261U;
    for (const char c : body) {
      sum ^= static_cast<unsigned char>(c);
      sum *= 16777619U;
    }
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, " *%08x\n", sum);
    return fs.Content(kJournal) + body + checksum;
  };
  struct Case {
    Target kind;
    const char* ending;
    bool good;
  };
  const Case cases[] = {
      {Target::kNew, "", true},
      {Target::kNew, " unnamed", true},
      {Target::kExisting, "", true},
      {Target::kExisting, " unnamed", false},
      {Target::kNew, " named", false},
      {Target::kNew, " unnamed ", false},
      {Target::kNew, " unnamed x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.kind == Target::kNew ? "new" : "existing") << ", ending '"
                                    << c.ending << "'");
    Rewrite(journal_of(c.kind, c.ending));
    JournalScan scan;
    const std::vector<JournalEntry> read = ReadAll(&scan);
    if (c.good) {
      EXPECT_EQ(scan.problem, JournalProblem::kNone);
      ASSERT_EQ(read.size(), 1U);
      EXPECT_EQ(read[0].unnamed, std::string_view(c.ending) == " unnamed");
    } else {
      // Not a record: as the last line of a journal not sealed, it reads
      // as a lost tail, and the job as never staged.
      EXPECT_TRUE(scan.problem == JournalProblem::kDamaged || scan.lost_tail);
      for (const JournalEntry& entry : read) EXPECT_FALSE(entry.staged);
    }
  }
}

TEST_F(JournalTest, OtherFilesAreNotJournals) {
  EXPECT_EQ(ScanJournal(fs, kJournal).problem, JournalProblem::kUnreadable);
  for (const std::string text :
       {"OK\r\n", "OK", "fileplacer journal 2\n", "fileplacer journal 1\r\n", "fileplacer\n"}) {
    Rewrite(text);
    EXPECT_EQ(ScanJournal(fs, kJournal).problem, JournalProblem::kForeign) << text;
  }
  // Empty, or the header cut short: the program stopped as it began one.
  for (const std::string text : {"", "fileplacer journal 1"}) {
    Rewrite(text);
    const JournalScan scan = ScanJournal(fs, kJournal);
    EXPECT_EQ(scan.problem, JournalProblem::kNone) << text;
    EXPECT_EQ(scan.jobs, 0U) << text;
  }
  fs.FailReadsAfter(30);
  WriteGood();
  const JournalScan scan = ScanJournal(fs, kJournal);
  EXPECT_EQ(scan.problem, JournalProblem::kUnreadable);
  EXPECT_TRUE(scan.error);
}

}  // namespace
}  // namespace fp
