// Fuzz target: finishing a journal an interrupted run left.

// Finishing a journal an interrupted run left (JournalFinisher::Recover),
// over a small fake file system laid out from the fuzz input: three
// targets in two folders, the old files and staged copies of the journal's
// jobs wherever a crash can leave them (and where it cannot), files of
// someone else's at those names, and bystanders beside the targets and in a
// folder of their own; the journal is the writer's, with jobs that name
// those files (or other identities, or the same target twice), any jobs
// dropped, any state, perhaps cut short. One step of the run may fail, or
// the run may stop there as if killed; then a second run follows.
//
// Whatever happens: nothing the journal does not name changes (but that a
// journal never sealed may lose files of its own staged copies' form and
// tag in its folders, which lines lost to a power cut named); no file's
// content changes; a file goes only when it is a staged copy the journal
// names (or an old file it names whose target holds the staged copy, or
// was replaced again since it did); a file moves only when the journal names its identity. When the
// journal is one a real list can leave (each target once, each file once), a run that refuses
// changes nothing, a run without failures never ends part way, a list finished forward has every
// target holding its staged copy (or a file that replaced it since) and no old file left, and one
// finished back has every old file that was still there back at its target and no staged copy left.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/memory_file_system.h"
#include "transaction/journal.h"
#include "transaction/recovery.h"
#include "transaction/stage_name.h"

namespace {

using fp::FileId;
using fp::FileResult;
using fp::JournalEntry;
using fp::ListEnd;

const std::u16string kJournal = u"state/journal";
const std::u16string kTargets[] = {u"a/t0", u"a/t1", u"b/t2"};
// Beside the targets: names like the list's own that are not of its form,
// one of its form that no job has, and a folder no job writes.
const std::u16string kBystanders[] = {u"a/keep",
                                      u"a/t0.old",
                                      u"a/.fp-x.new",
                                      u"a/.fp-00000000000000ff.new",
                                      u"b/.fp-1.tmp",
                                      u"b/t2.fp-0000000000000001.new",
                                      u"c/.fp-0000000000000001.new",
                                      u"c/other"};

// The memory file system with its steps countable during a run: one step
// can be made to fail (an I/O error, nothing done), or the run can be made
// to stop there, that step and every later one doing nothing and failing.
class StepFiles final : public fp::test::MemoryFileSystem {
 public:
  bool armed = false;
  int fail_at = 0;  // the step that fails (from 1); 0: none
  bool crash = false;
  int steps = 0;

  FileResult DeleteFile(const std::u16string& name) override {
    return Refuse() ? Failure() : MemoryFileSystem::DeleteFile(name);
  }
  FileResult RemoveWhenFree(const std::u16string& name, fp::Removal* removal) override {
    return Refuse() ? Failure() : MemoryFileSystem::RemoveWhenFree(name, removal);
  }
  FileResult RenameFile(const std::u16string& source, const std::u16string& target) override {
    return Refuse() ? Failure() : MemoryFileSystem::RenameFile(source, target);
  }
  FileResult ExchangeFiles(const std::u16string& a, const std::u16string& b) override {
    return Refuse() ? Failure() : MemoryFileSystem::ExchangeFiles(a, b);
  }
  FileResult SyncNames(const std::u16string& name) override {
    return Refuse() ? Failure() : MemoryFileSystem::SyncNames(name);
  }
  FileResult IdentityOf(const std::u16string& name, FileId* id) override {
    return Refuse() ? Failure() : MemoryFileSystem::IdentityOf(name, id);
  }
  using MemoryFileSystem::OpenAppend;
  using MemoryFileSystem::OpenRead;
  std::unique_ptr<fp::WritableFile> OpenAppend(const std::u16string& name,
                                               std::error_code& error) override {
    if (Refuse()) {
      error = Failure();
      return nullptr;
    }
    return MemoryFileSystem::OpenAppend(name, error);
  }
  std::unique_ptr<fp::ReadableFile> OpenRead(const std::u16string& name,
                                             std::error_code& error) override {
    if (Refuse()) {
      error = Failure();
      return nullptr;
    }
    return MemoryFileSystem::OpenRead(name, error);
  }

 private:
  static std::error_code Failure() { return std::make_error_code(std::errc::io_error); }
  bool Refuse() {
    if (!armed || fail_at == 0) return false;
    if (crash && steps >= fail_at) return true;
    return ++steps == fail_at;
  }
};

// What a name holds: its file's identity (the memory file system's
// number) and content.
struct Held {
  uint64_t id = 0;
  std::string content;
  friend bool operator==(const Held&, const Held&) = default;
};
using Snapshot = std::map<std::u16string, Held>;

Snapshot Take(StepFiles& files) {
  Snapshot snapshot;
  for (const std::u16string& name : files.FileNames()) {
    FileId id;
    FP_FUZZ_CHECK(files.MemoryFileSystem::IdentityOf(name, &id));
    snapshot[name] = {id.low, files.Content(name)};
  }
  return snapshot;
}

// Where each identity is.
std::map<uint64_t, std::u16string> Places(const Snapshot& snapshot) {
  std::map<uint64_t, std::u16string> places;
  for (const auto& [name, held] : snapshot) places[held.id] = name;
  return places;
}

bool Holds(const Snapshot& snapshot, const std::u16string& name, const FileId& id) {
  const auto it = snapshot.find(name);
  // Any device number: a remount may change it, and the files keep theirs.
  return it != snapshot.end() && it->second.id == id.low && id.high == 0;
}

std::string Describe(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [name, held] : snapshot) {
    text += fp::fuzz::Show(name) + " #" + std::to_string(held.id) + " " + held.content + "\n";
  }
  return text;
}

// Where a job's files lie before the run.
enum class Place { kNowhere, kTarget, kStage, kBackup };

struct Job {
  JournalEntry entry;
  Place old_at = Place::kNowhere;
  Place staged_at = Place::kNowhere;
  Place foreign_at = Place::kNowhere;
  int old_id_from = 0;  // 0: the old file; 1: whatever the target holds; 2: no file's
  int staged_id_from = 0;
};

const std::u16string& NameAt(const JournalEntry& entry, Place place) {
  return place == Place::kTarget  ? entry.target
         : place == Place::kStage ? entry.stage
                                  : entry.backup;
}

// Lays out the files, then writes the journal; returns the jobs.
std::vector<Job> LayOut(StepFiles& files, FuzzedDataProvider& data) {
  files.AddDirectory(u"state");
  for (const std::u16string& name : kBystanders) files.AddFile(name, "bystander");
  for (const std::u16string& name : kTargets) files.AddDirectory(fp::FolderOfName(name));

  std::vector<Job> jobs(data.ConsumeIntegralInRange<size_t>(1, 4));
  const auto place = [&](Place where, const JournalEntry& entry, const std::string& content) {
    if (where == Place::kNowhere || files.Has(NameAt(entry, where))) return Place::kNowhere;
    files.AddFile(NameAt(entry, where), content);
    return where;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    JournalEntry& entry = job.entry;
    entry.job = i;
    entry.target = kTargets[data.ConsumeIntegralInRange<size_t>(0, 2)];
    // One list's tag, which the bystanders of the staged form do not share:
    // a run finishing a journal never sealed removes only its own copies.
    const fp::StageNames names = fp::StageNamesFor(
        entry.target, fp::ListKey(0x5eed, data.ConsumeIntegralInRange<uint32_t>(1, 3)));
    entry.stage = names.stage;
    entry.backup = names.backup;
    entry.existed = data.ConsumeBool();
    // Only the last job can be left unstaged: staging stopped there.
    entry.staged = i + 1 < jobs.size() || data.ConsumeBool();
    const std::string n = std::to_string(i);
    if (entry.existed) {
      job.old_at =
          place(static_cast<Place>(data.ConsumeIntegralInRange<int>(0, 3)), entry, "old " + n);
      // The old file given its backup name as a second name, the copy not
      // yet renamed over the target.
      if (job.old_at == Place::kTarget && data.ConsumeBool() && !files.Has(entry.backup)) {
        FP_FUZZ_CHECK(files.MemoryFileSystem::LinkFile(entry.target, entry.backup));
      }
    }
    job.staged_at =
        place(static_cast<Place>(data.ConsumeIntegralInRange<int>(0, 2)), entry, "new " + n);
    job.foreign_at =
        place(static_cast<Place>(data.ConsumeIntegralInRange<int>(0, 3)), entry, "foreign " + n);
    job.old_id_from = data.ConsumeIntegralInRange<int>(0, 2);
    job.staged_id_from = data.ConsumeIntegralInRange<int>(0, 2);
  }
  // The identities, once every file is in place.
  const Snapshot before = Take(files);
  const auto id_at = [&](const std::u16string& name, uint64_t otherwise) {
    const auto it = before.find(name);
    return FileId{1, 0, it == before.end() ? otherwise : it->second.id};
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    JournalEntry& entry = job.entry;
    const uint64_t none = 1000 + i;
    if (entry.existed) {
      entry.old_id = job.old_id_from == 0 && job.old_at != Place::kNowhere
                         ? id_at(NameAt(entry, job.old_at), none)
                     : job.old_id_from == 1 ? id_at(entry.target, none)
                                            : FileId{1, 0, none};
    }
    if (entry.staged) {
      entry.staged_id = job.staged_id_from == 0 && job.staged_at != Place::kNowhere
                            ? id_at(NameAt(entry, job.staged_at), none + 100)
                        : job.staged_id_from == 1 ? id_at(entry.stage, none + 100)
                                                  : FileId{1, 0, none + 100};
      // A new target's copy may have waited without a name: the journal
      // then says so, and it was never at its staged name.
      entry.unnamed = !entry.existed && job.staged_at != Place::kStage && data.ConsumeBool();
    }
  }

  std::error_code error;
  auto writer = fp::JournalWriter::Create(files, kJournal, error);
  FP_FUZZ_CHECK(writer != nullptr);
  std::vector<bool> dropped(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    writer->AddJob(jobs[i].entry);
    if (!jobs[i].entry.staged) break;
    writer->AddStaged(i, jobs[i].entry.staged_id,
                      jobs[i].entry.unnamed ? fp::JournalWriter::StagedAs::kUnnamed
                                            : fp::JournalWriter::StagedAs::kNamed);
    if (data.ConsumeBool()) {
      const size_t earlier = data.ConsumeIntegralInRange<size_t>(0, i);
      if (!dropped[earlier]) writer->AddDrop(earlier);
      dropped[earlier] = true;
    }
  }
  FP_FUZZ_CHECK(writer->Flush());
  if (jobs.back().entry.staged && data.ConsumeBool()) {
    FP_FUZZ_CHECK(writer->Seal(jobs.size()));
    const int marks = data.ConsumeIntegralInRange<int>(0, 2);
    for (int mark = 0; mark < marks; ++mark) {
      FP_FUZZ_CHECK(fp::AppendJournalMark(
          files, kJournal, mark == 0 ? fp::JournalMark::kApplying : fp::JournalMark::kAbandoned));
    }
  }
  writer.reset();
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
    const std::string whole = files.Content(kJournal);
    files.AddFile(kJournal, whole.substr(0, data.ConsumeIntegralInRange<size_t>(0, whole.size())));
  }
  return jobs;
}

// The jobs as the journal now reads, and its scan.
std::vector<JournalEntry> ReadJournal(StepFiles& files, fp::JournalScan* scan) {
  fp::JournalReader reader(files, kJournal);
  std::vector<JournalEntry> entries;
  JournalEntry entry;
  while (reader.Next(&entry)) entries.push_back(entry);
  *scan = reader.Scan();
  return entries;
}

// Whether the journal is one a real list can leave: each target once
// among the jobs that were not dropped, and every identity it names one
// file's.
bool AsAListLeavesIt(const std::vector<JournalEntry>& entries, const fp::JournalScan& scan) {
  std::set<std::u16string> targets;
  std::set<uint64_t> ids;
  size_t named = 0;
  for (const JournalEntry& entry : entries) {
    if (!scan.dropped[entry.job] && !targets.insert(entry.target).second) return false;
    if (entry.existed) ids.insert(entry.old_id.low), ++named;
    if (entry.staged) ids.insert(entry.staged_id.low), ++named;
  }
  return ids.size() == named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  StepFiles files;
  files.SetExchangeSupported(data.ConsumeBool());
  const std::vector<Job> jobs = LayOut(files, data);
  files.SetLinksSupported(data.ConsumeBool());
  files.fail_at = data.ConsumeIntegralInRange<int>(0, 40);
  files.crash = data.ConsumeBool();

  fp::JournalScan scan;
  const std::vector<JournalEntry> entries = ReadJournal(files, &scan);
  const Snapshot before = Take(files);
  fp::fuzz::Context() =
      "journal:\n" + files.Content(kJournal) + "files before:\n" + Describe(before);

  // The names and identities the journal gives.
  std::set<std::u16string> named = {kJournal};
  std::set<uint64_t> staged_ids;
  std::set<uint64_t> old_ids;
  std::set<uint64_t> unstaged_stage_files;  // what an unstaged job's stage name holds
  if (scan.problem == fp::JournalProblem::kNone) {
    for (const JournalEntry& entry : entries) {
      named.insert({entry.target, entry.stage, entry.backup});
      if (entry.staged) staged_ids.insert(entry.staged_id.low);
      if (entry.existed) old_ids.insert(entry.old_id.low);
      if (!entry.staged && before.count(entry.stage)) {
        unstaged_stage_files.insert(before.at(entry.stage).id);
      }
    }
  }

  // A journal never sealed may have lost the lines naming some of its
  // staged copies: files of the staged form with its list's tag, in the
  // folders it names, may go too.
  std::set<std::u16string> unrecorded;
  if (scan.problem == fp::JournalProblem::kNone && scan.state == fp::JournalState::kStaging &&
      !entries.empty()) {
    const std::u16string prefix = fp::ListPrefix(entries[0].stage);
    std::set<std::u16string> folders;
    for (const JournalEntry& entry : entries) folders.insert(fp::FolderOfName(entry.target));
    for (const auto& [name, held] : before) {
      const std::u16string folder = fp::FolderOfName(name);
      const std::u16string leaf = name.substr(folder.size());
      if (!prefix.empty() && !named.count(name) && folders.count(folder) &&
          leaf.starts_with(prefix) && fp::IsStageLeaf(leaf)) {
        unrecorded.insert(name);
      }
    }
  }

  files.armed = true;
  const fp::ListFinish first = fp::JournalFinisher(files, kJournal).Recover();
  files.armed = false;
  const bool failures = files.fail_at > 0 && files.steps >= files.fail_at;
  const Snapshot middle = Take(files);
  fp::fuzz::Context() += "first run: " + std::to_string(static_cast<int>(first.end)) +
                         "\nfiles after it:\n" + Describe(middle);
  if (scan.problem != fp::JournalProblem::kNone) {
    FP_FUZZ_CHECK(first.end == ListEnd::kRefused && middle == before);
  }
  // Without a failure a step fails only when the journal is none a real
  // list leaves (the same target twice, say), and then it fails safe.
  const bool real = scan.problem == fp::JournalProblem::kNone && AsAListLeavesIt(entries, scan);
  if (!failures && real) FP_FUZZ_CHECK(first.end != ListEnd::kFailed);
  // (Two jobs on one target can each find the target holding a file the
  // other made: such a journal may be refused part way, though with
  // nothing lost.)
  if (first.end == ListEnd::kRefused && real && !(failures && files.crash)) {
    FP_FUZZ_CHECK(middle == before);
  }

  // The next run, when the journal is still there.
  ListEnd end = first.end;
  Snapshot after = middle;
  if (files.Has(kJournal)) {
    const fp::ListFinish second = fp::JournalFinisher(files, kJournal).Recover();
    after = Take(files);
    fp::fuzz::Context() += "second run: " + std::to_string(static_cast<int>(second.end)) +
                           "\nfiles after it:\n" + Describe(after);
    if (real) FP_FUZZ_CHECK(second.end != ListEnd::kFailed);
    if (second.end == ListEnd::kRefused && real) FP_FUZZ_CHECK(after == middle);
    end = second.end;
  }
  // (A failure can come after the journal's removal: putting that on disk.)
  if (end != ListEnd::kFailed) FP_FUZZ_CHECK(files.Has(kJournal) == (end == ListEnd::kRefused));

  // Nothing else changed, and nothing changed its content.
  for (const auto& [name, held] : before) {
    if (!named.count(name)) {
      if (unrecorded.count(name) && !after.count(name)) continue;
      FP_FUZZ_CHECK(after.count(name) && after.at(name) == held);
    }
  }
  for (const auto& [name, held] : after) {
    if (!named.count(name)) FP_FUZZ_CHECK(before.count(name));
  }
  const std::map<uint64_t, std::u16string> was = Places(before);
  const std::map<uint64_t, std::u16string> is = Places(after);
  for (const auto& [id, name] : is) {
    if (name == kJournal) continue;
    FP_FUZZ_CHECK(was.count(id) && before.at(was.at(id)).content == after.at(name).content);
    // Moved: only a file the journal names by identity.
    if (was.at(id) != name) FP_FUZZ_CHECK(staged_ids.count(id) || old_ids.count(id));
  }
  // Gone: a staged copy, what an unstaged job's name held, or an old file
  // whose target holds its staged copy.
  // A target the list replaced and someone replaced again since: its old
  // file, beside it, proves the first.
  const auto replaced_since = [&](const JournalEntry& entry) {
    return entry.existed && entry.staged && before.count(entry.target) &&
           !Holds(before, entry.target, entry.old_id) &&
           !Holds(before, entry.target, entry.staged_id) &&
           !Holds(before, entry.stage, entry.staged_id) &&
           (Holds(before, entry.stage, entry.old_id) || Holds(before, entry.backup, entry.old_id));
  };
  const auto replaced = [&](uint64_t id) {
    for (const JournalEntry& entry : entries) {
      if (entry.existed && entry.old_id.low == id && entry.staged &&
          (Holds(after, entry.target, entry.staged_id) || replaced_since(entry))) {
        return true;
      }
    }
    return false;
  };
  for (const auto& [id, name] : was) {
    if (name == kJournal || is.count(id)) continue;
    FP_FUZZ_CHECK(staged_ids.count(id) || unstaged_stage_files.count(id) || replaced(id) ||
                  unrecorded.count(name));
  }

  if (!real || (end != ListEnd::kForward && end != ListEnd::kBack)) return 0;
  // All or nothing.
  for (const JournalEntry& entry : entries) {
    if (scan.dropped[entry.job]) continue;
    const bool old_was_there = entry.existed && (Holds(before, entry.target, entry.old_id) ||
                                                 Holds(before, entry.stage, entry.old_id) ||
                                                 Holds(before, entry.backup, entry.old_id));
    if (end == ListEnd::kForward) {
      FP_FUZZ_CHECK(entry.staged &&
                    (Holds(after, entry.target, entry.staged_id) || replaced_since(entry)));
      if (entry.existed) {
        FP_FUZZ_CHECK(!Holds(after, entry.stage, entry.old_id) &&
                      !Holds(after, entry.backup, entry.old_id));
      }
    } else {
      if (old_was_there) FP_FUZZ_CHECK(Holds(after, entry.target, entry.old_id));
      if (entry.staged) {
        FP_FUZZ_CHECK(!Holds(after, entry.target, entry.staged_id) &&
                      !Holds(after, entry.stage, entry.staged_id));
      }
    }
  }
  return 0;
}
