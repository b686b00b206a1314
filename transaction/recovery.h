// Finishing a journal's list after a crash, forward or back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "transaction/journal.h"

namespace fp {

// How a journal's list was finished, or why it was not.
enum class ListEnd {
  kForward,  // every target holds its staged copy
  kBack,     // every target holds what it held before the list
  kRefused,  // the journal was not acted on (damaged, foreign, cut short after targets
             // changed, or neither way can be completed): it stays for a person
  kFailed,   // a step failed part way; the journal stays, and the next run finishes it
};

// What finishing a journal came to; for a failed step, which and why.
struct ListFinish {
  ListEnd end = ListEnd::kFailed;
  JournalProblem problem = JournalProblem::kNone;  // kRefused by the journal's content
  size_t line = 0;                                 // ...found on this line
  size_t job = 0;          // the job a failed step (or a refusal by the files) was about
  std::u16string name;     // the name of that step
  std::error_code error;   // the system's reason
  bool went_back = false;  // the list was to be applied but went back (kBack or a failed back)
};

// The finish of a journal that is refused for what scan found in it.
ListFinish RefusedJournal(const JournalScan& scan);

// Finishes the list a journal records, either way, judging each file by its
// identity rather than its name, so a step that already happened is never
// done twice and nothing this program did not make is removed:
// - forward (only when the journal says the list was being applied, every
//   staged copy is still there and no target changed meanwhile): each
//   target not yet replaced is swapped with its staged copy in one step, or
//   where the system cannot swap, its old file is given its backup name
//   (KeepOldFile) and the copy renamed onto it; the renames are put on
//   disk, the old files removed;
// - back: each target that holds its staged copy gets its old file back
//   (or, when it was new, goes again), and every staged copy is removed.
// Both end by removing the journal once the folders they changed are on
// disk; an old file still in use then is handed to the system's later
// removal (FileSystem::RemoveWhenFree) and recorded as moved aside, since
// nothing depends on it once every target holds its new file. A journal without its end line
// records a list whose staging was cut short; it is acted on only while no target was touched,
// since one cut short after that has lost what it needs to finish.
class JournalFinisher {
 public:
  JournalFinisher(FileSystem& files, std::u16string journal)
      : files_(files), journal_(std::move(journal)) {}

  // Reads the journal and finishes it as its state says: forward when it
  // can, else back.
  ListFinish Recover();

  // For the run that staged the list, before it seals the journal (staged:
  // what that run recorded, the journal written but not sealed): puts the
  // staged copies (names and content) and the journal's name on disk.
  // staged_on names one staged target on each file system the copies lie
  // on: where one sync covers a file system (SyncNamesCoversFileSystem),
  // those are synced; elsewhere each target's folder, read from the
  // journal. Whether the list can still go forward is not looked at here:
  // the run that staged it has touched no target, and Apply looks again at
  // each name someone else may have changed, just before it is used. False
  // with the reason when a sync fails; nothing has changed then.
  bool Prepare(const JournalScan& staged, const std::vector<std::u16string>& staged_on,
               ListFinish* finish);

  // For the run that staged the list, once Prepare succeeded and the
  // journal was sealed as applying (scan: what that run recorded): applies
  // the list; goes back when that fails. unnamed (may be null) holds, by
  // job, the copies staged without a name (FileSystem::StageUnnamed): each
  // takes its target's name where a named copy would be renamed to it.
  ListFinish Apply(const JournalScan& scan,
                   std::vector<std::unique_ptr<UnnamedCopy>>* unnamed = nullptr);

  // For a list whose staging failed: removes what was staged and the
  // journal.
  ListFinish Abandon(const JournalScan& scan);

 private:
  class Pass;
  class FolderSync;

  // What the finisher knows of the list's files besides the journal.
  enum class Knowing {
    kNothing,     // a recovery run: every name is looked at
    kOwnStaging,  // the run that staged the list, which has touched no target yet
  };
  // Whether the list can go forward from here; syncs the folders of its
  // targets as it reads them where sync is given.
  bool CanForward(const JournalScan& scan, ListFinish* finish);
  bool CanBack(const JournalScan& scan, ListFinish* finish);
  bool Forward(const JournalScan& scan, Knowing knowing, ListFinish* finish);
  // One job forward for the run that staged the list (see Knowing).
  bool ForwardOwn(const JournalEntry& entry, ListFinish* finish);
  // ForwardOwn for a job whose copy waits unnamed: it takes the target's
  // name, which must be free.
  bool PlaceUnnamed(const JournalEntry& entry, UnnamedCopy& copy, ListFinish* finish);
  // Where this object put a job's old file (kUnknown: it did not place
  // that job), so that removing the old files looks at that name alone.
  enum class OldFileAt : uint8_t { kUnknown, kNowhere, kStage, kBackup };
  bool Placed(const JournalEntry& entry, OldFileAt old_file);
  bool Back(const JournalScan& scan, ListFinish* finish);
  // Gives an existing target's old file its backup name before the staged
  // copy takes the target's: as a second name where the file system has
  // them, so the target is never missing and the copy replaces it in one
  // step that meets a file in use (a running program's) as any copy does;
  // else by moving it there, which leaves the target's name empty until
  // the copy takes it.
  bool KeepOldFile(const JournalEntry& entry, ListFinish* finish);
  // Goes back, marking the journal first when it says applying, so a run
  // that finds it later goes on back rather than forward.
  ListFinish GoBack(const JournalScan& scan);
  // Puts on disk the folders of the list's targets, and the journal's too
  // where asked.
  enum class WithJournal { kNo, kYes };
  bool SyncFolders(const JournalScan& scan, WithJournal with_journal, ListFinish* finish);
  // SyncFolders without a reading of the journal where one sync covers a
  // file system and this object placed the list's copies itself (so it
  // knows a target on each file system they lie on).
  bool SyncTargetFolders(const JournalScan& scan, ListFinish* finish);
  // Notes target as one on its file system (volume), unless one is known.
  void NoteFileSystem(uint64_t volume, const std::u16string& target);
  bool SyncJournalName(ListFinish* finish);
  // After the list went forward: puts its renames on disk, removes the old
  // files and puts that on disk, then removes the journal.
  bool Finish(const JournalScan& scan, ListFinish* finish);
  // For a journal never sealed: removes the list's staged copies (by its
  // names' shared start, ListPrefix) that it does not name, in the folders
  // it names; a power cut may have lost the lines that named them.
  bool RemoveUnrecordedCopies(const JournalScan& scan, ListFinish* finish);
  bool RemoveOldFiles(const JournalScan& scan, ListFinish* finish);
  // Tells the run's record (the in-use listener of the files' wait) that
  // target's old file could not be deleted yet and where it went.
  void ReportOldFileLeft(const std::u16string& target, const Removal& removal);
  bool RemoveJournal(ListFinish* finish);
  // Going back: removes the folders the list made (scan.folders), innermost
  // first, each only while it is empty, and puts that on disk. A folder
  // that holds anything else (or is gone) stays as it is.
  void RemoveMadeFolders(const JournalScan& scan);

  FileSystem& files_;
  std::u16string journal_;
  std::vector<OldFileAt> old_file_at_;  // by job
  // A target on each file system this object placed copies on, by
  // FileId::volume, and whether every copy of the list was placed so.
  std::vector<std::pair<uint64_t, std::u16string>> file_systems_;
  bool placed_all_ = false;
  // The run's unnamed copies, by job, while Apply places them.
  std::vector<std::unique_ptr<UnnamedCopy>>* unnamed_ = nullptr;
};

}  // namespace fp
