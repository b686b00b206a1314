// The all-or-nothing journal: one record per job, written and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace fp {

// One job of an all-or-nothing job list as its journal records it: enough
// to finish the list either way after a crash, by the identities of the
// files rather than by trust in what the names hold.
struct JournalEntry {
  size_t job = 0;         // counted from 0 in the order the jobs were staged
  std::u16string target;  // the file the job replaces, links resolved
  std::u16string stage;   // the staged copy, a hidden name beside target
  std::u16string backup;  // where the old target goes when it cannot be swapped in one step
  bool existed = false;   // whether target existed when the job was staged...
  FileId old_id;          // ...and which file it was then
  bool staged = false;    // whether the copy was complete...
  FileId staged_id;       // ...and which file it is
  // The copy was staged without a name (a new target's, FileSystem::
  // StageUnnamed): it was never at stage, so the run that made it either
  // linked it to the target, or it went with that run. Nothing of the list
  // is anywhere else, whatever the target holds.
  bool unnamed = false;
};

// How far the list a journal records had come.
enum class JournalState {
  kStaging,    // no end line: staging was cut short, no target was touched
  kStaged,     // every copy staged and the journal on disk; no target touched yet
  kApplying,   // the applying mark (its own line, or in the end line): targets may have
               // been replaced
  kAbandoned,  // the applying mark, then the mark that the list goes back to its old files
};

// The marks appended to a sealed journal.
enum class JournalMark { kApplying, kAbandoned };

// Why a journal is not acted on.
enum class JournalProblem {
  kNone,
  kUnreadable,    // it could not be read (the system's reason comes with it)
  kForeign,       // its first line is not this program's journal header
  kDamaged,       // a line that does not check out, or an end line whose count or checksum
                  // does not match what precedes it
  kForeignName,   // a staged copy or backup that is not a hidden name beside its target
  kCutShort,      // no end line, yet targets were changed: the journal lost its end
  kSharedFolder,  // it lies where other users may change it, so it may be forged (not read)
  kUnknownFiles,  // a job's files match nothing it recorded (found by the finisher, not read)
};

// What a whole journal holds, read once before anything is done with it.
struct JournalScan {
  JournalProblem problem = JournalProblem::kNone;
  std::error_code error;  // kUnreadable: the system's reason
  size_t line = 0;        // the line the problem was found on, from 1
  JournalState state = JournalState::kStaging;
  // The last line has no end: it was being written when the program
  // stopped. A mark appended after it would join it into a damaged line.
  bool torn = false;
  // What followed line was lost before it reached the disk: a power cut
  // while the list was staging, which leaves the unsynced end of a file
  // zeroed, cut or holding stale bytes. Only a journal that was never
  // sealed reads so (its end line and marks are written after a sync of all
  // before them), so no target was touched; what it names is rolled back.
  bool lost_tail = false;
  size_t jobs = 0;
  // Some job's target existed when it was staged, so applying the list
  // leaves old files to remove. Without one, that step has nothing to do.
  bool replaces = false;
  // The jobs whose copy a later job of the same target replaced before the
  // list was applied: they take no part in it.
  std::vector<bool> dropped;
  // The folders the list made for its targets, in the order they were
  // made (outermost first), each recorded before it was made. Journals
  // of runs that made none have no such records.
  std::vector<std::u16string> folders;
};

// Writes a journal as the list is staged. It is text (UTF-8, one record a
// line, names escaped so that any name fits on one line) so that a person
// can read one that was refused. Each line carries a checksum of its own,
// so a line cut short by a crash or damaged later is told apart from a
// good one; the end line counts the jobs and carries a checksum of all
// that precedes it. Lines are buffered until Flush, so many jobs cost one
// write, not one per record.
class JournalWriter {
 public:
  // Creates (or truncates) the journal name; nullptr with error on failure.
  static std::unique_ptr<JournalWriter> Create(FileSystem& files, const std::u16string& name,
                                               std::error_code& error);

  // Records a job before its copy is made. The same job may be recorded again
  // before it is staged, under other names (its first names were taken).
  void AddJob(const JournalEntry& entry);
  // Records that job's copy as complete, with its identity, and whether it
  // has its staged name or none (JournalEntry::unnamed).
  enum class StagedAs { kNamed, kUnnamed };
  void AddStaged(size_t job, const FileId& id, StagedAs as = StagedAs::kNamed);
  // Records that job's copy as replaced by a later job's and removed.
  void AddDrop(size_t job);
  // Records a folder (a full name) the list is about to make for a target,
  // before it is made, so going back removes it again.
  void AddFolder(const std::u16string& folder);
  // Writes what is buffered (without putting it on disk).
  FileResult Flush();
  // Flush, once what is buffered has grown to a size worth one write.
  FileResult FlushWhenFull();
  // Writes what is buffered and puts the journal on disk.
  FileResult Sync();
  // Writes the end line, puts the whole journal on disk and closes it.
  // Sealed as applying, the end line carries the applying mark itself: for
  // a list whose staged copies (and the lines before) are on disk already,
  // one sync both seals the journal and says that targets may change.
  // A journal closed meanwhile (Close) is opened again to append the end
  // line.
  enum class SealedAs { kStaged, kApplying };
  FileResult Seal(size_t jobs, SealedAs as = SealedAs::kStaged);
  // Writes what is buffered and closes the journal (without putting it on
  // disk), so it can be read meanwhile: Windows lets no one read a file
  // that is open for writing. Only Seal may follow.
  FileResult Close();

 private:
  JournalWriter(FileSystem& files, std::u16string name, std::unique_ptr<WritableFile> file);
  void Add(std::string_view body);

  FileSystem& files_;
  std::u16string name_;
  std::unique_ptr<WritableFile> file_;
  bool closed_ = false;  // by Close
  std::string buffer_;
  uint64_t checksum_;  // of every byte written before the end line
};

// Reads a journal's jobs one at a time, in order, never holding more than
// one in memory. Every line is checked as it is read; reading stops at the
// first problem, which Scan() then names.
class JournalReader {
 public:
  JournalReader(FileSystem& files, const std::u16string& name);
  ~JournalReader();
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;

  // The next job, with its staged identity when the journal has it; false at
  // the end of the journal or at a problem.
  bool Next(JournalEntry* entry);

  // What was read so far; complete once Next returned false.
  const JournalScan& Scan() const { return scan_; }

 private:
  class Lines;
  bool Fail(JournalProblem problem);
  // The next line's body, its checksum checked; false at the end of the
  // journal, at a line cut short or at a problem.
  bool ReadRecord(std::string* line, std::string_view* body);
  // A line that does not check out: damage, or the lost tail of a journal
  // a power cut stopped while staging (see JournalScan::lost_tail). False.
  bool Damaged(std::string_view line);
  // One record kind each; kNone when the record fits where it stands.
  // TakeJob sets *complete when the job before it is complete (in entry).
  JournalProblem TakeJob(std::string_view fields, JournalEntry* entry, bool* complete);
  JournalProblem TakeStaged(std::string_view fields);
  JournalProblem TakeDrop(std::string_view fields);
  JournalProblem TakeFolder(std::string_view fields);
  JournalProblem TakeEnd(std::string_view fields);
  JournalProblem TakeMark(std::string_view fields, JournalState from, JournalState to);

  std::unique_ptr<Lines> lines_;
  JournalScan scan_;
  uint64_t checksum_ = 0;    // of every byte read before the current line
  uint64_t line_start_ = 0;  // checksum_ before the current line
  bool ended_ = false;       // the end line was read
  bool done_ = false;
  bool have_pending_ = false;
  JournalEntry pending_;  // a job line read, waiting to see whether its staged line follows
};

// Appends mark to the sealed journal name and puts it on disk.
FileResult AppendJournalMark(FileSystem& files, const std::u16string& name, JournalMark mark);

// Reads the whole of a journal: its state, or the problem that refuses it.
JournalScan ScanJournal(FileSystem& files, const std::u16string& name);

}  // namespace fp
