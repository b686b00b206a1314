// The in-memory file system the logic tests run on.

#include "tests/support/memory_file_system.h"

#include <algorithm>
#include <functional>

#include "base/unicode.h"
#include "platform/in_use_wait.h"

namespace fp::test {
namespace {

// Cuts the name at its last delimiter, so with '/' as a delimiter "/d/f" gives "/d", while both
// "f" and "/d" give the empty name. Callers read the empty name as "no folder to look up", and it
// ends the loops that climb from a name to its outermost folder.
std::u16string ParentOf(const std::u16string& name) {
  const size_t last = name.find_last_of(PathDelimiters());
  return last == std::u16string::npos ? u"" : name.substr(0, last);
}

std::error_code Reason(std::errc error) { return std::make_error_code(error); }

// A std::u16string can hold a NUL, which no real path can. ExchangeFiles relies on this: it parks
// an entry under a name made of one NUL, which holds only as long as the calls that take names
// refuse such a name.
bool HasNul(const std::u16string& name) { return name.find(u'\0') != std::u16string::npos; }

// Reads from its own copy of the content, so later changes to the file do not show in a reader
// that is already open. The facts, in contrast, are asked for at the moment of the call.
class MemoryReadable final : public ReadableFile {
 public:
  // facts tells what FactsOf tells of the file's name.
  MemoryReadable(std::string content, size_t limit, size_t piece,
                 std::function<FileResult(ContentFacts*)> facts)
      : content_(std::move(content)), limit_(limit), piece_(piece), facts_(std::move(facts)) {}
  bool Read(char* buffer, size_t size, size_t* read) override {
    // Fails only when content is left beyond the limit. With 10 bytes and a limit of 4, the first
    // read gives 4 bytes and the next one fails; with 4 bytes and a limit of 4, the next read
    // succeeds with 0 bytes, which is the end of the file.
    if (position_ >= limit_ && position_ < content_.size()) {
      error_ = Reason(std::errc::io_error);
      return false;
    }
    // A read gives at most piece_ bytes even when the buffer has room for more, so a caller has to
    // cope with short reads.
    size_t n = std::min({size, piece_, content_.size() - position_});
    // Stops the read at the limit. When the position is at or past it, the check above has let
    // through only the end of the content, where n is already 0; the test also keeps the unsigned
    // subtraction from wrapping around.
    n = std::min(n, limit_ > position_ ? limit_ - position_ : n);
    content_.copy(buffer, n, position_);
    position_ += n;
    *read = n;
    return true;
  }
  std::error_code Error() const override { return error_; }
  FileResult Facts(ContentFacts* facts) override { return facts_(facts); }

 private:
  std::string content_;
  size_t limit_;
  size_t piece_;
  std::function<FileResult(ContentFacts*)> facts_;
  size_t position_ = 0;
  std::error_code error_;
};

// Whether every write of a MemoryWritable fails (a full disk).
enum class Writes { kWork, kFail };

// Writes straight into the map entry (or standard output) it was opened on.
class MemoryWritable final : public WritableFile {
 public:
  // The target is not owned and must stay where it is while the writer is in use. A standard map
  // keeps an entry's address while other entries come and go, but erasing this entry, or moving it
  // to another name, ends it.
  MemoryWritable(std::string* target, Writes writes)
      : target_(target), fail_(writes == Writes::kFail) {}
  bool Write(std::string_view data) override {
    // A closed writer is told apart first, so it reports a bad descriptor even when its writes
    // were set to fail as on a full disk.
    if (closed_ || fail_) {
      error_ = Reason(closed_ ? std::errc::bad_file_descriptor : std::errc::no_space_on_device);
      return false;
    }
    target_->append(data);
    return true;
  }
  // Fails only on a closed writer. A writer whose writes fail still syncs, so a caller learns of a
  // full disk from Write and not from here.
  FileResult Sync() override {
    if (closed_) return Reason(std::errc::bad_file_descriptor);
    return {};
  }
  // Only the first Close succeeds. It says nothing of earlier writes: after a failed Write it
  // still returns true.
  bool Close() override {
    const bool ok = !closed_;
    closed_ = true;
    return ok;
  }
  std::error_code Error() const override { return error_; }

 private:
  std::string* target_;
  bool fail_;
  bool closed_ = false;
  std::error_code error_;
};

}  // namespace

// Stages each job's content at Add and exposes the staged copies after one
// recorded "sync", in job order, as the real batch does: a copy written in
// place waits for the copies before it, and a job is reported only once a
// sync covers its copy and its name (and fails when that sync fails).
class MemoryCopyBatch final : public CopyBatch {
 public:
  // The batch keeps a reference to the file system, which must therefore outlive it. The sink may
  // be empty; the jobs are then counted but not told of.
  MemoryCopyBatch(MemoryFileSystem& files, CopyReportSink sink)
      : files_(files), sink_(std::move(sink)) {}
  // Gives the jobs still waiting a final report without another sync. Copies already exposed or
  // written in place keep their outcome, and staged ones that were never exposed fail as canceled.
  // No job is pending or unsynced after the loop, so Settle empties the queue. The sink may be
  // called from here, so what it uses must still be alive.
  ~MemoryCopyBatch() override {
    for (auto& job : pending_) {
      job.unsynced = false;
      if (job.report.outcome == CopyOutcome::kPending) {
        job.report = {CopyOutcome::kFailed, Reason(std::errc::operation_canceled)};
      }
    }
    Settle();
  }

  void Add(const std::u16string& source, const std::u16string& target) override {
    // A staged copy is not yet visible in files_, so a job that names its target has to wait until
    // it is exposed. With a to b and then b to c, the first job must be exposed before the second
    // reads b, or c would get the old content of b.
    if (Pending(files_.Resolve(source)) || Pending(files_.Resolve(target))) Commit();
    Job job;
    job.report = files_.Check(source, target, &job.copy);
    // Only a copy that Check has allowed waits for its target, so a refused one uses up none of
    // the tries for which the target is held.
    if (job.report.outcome == CopyOutcome::kPending) {
      if (const std::error_code busy = files_.WaitWhileHeld(target)) {
        job.report = {CopyOutcome::kFailed, busy};
      }
    }
    // An in-place write changes the target at once, so the copies staged earlier are synced and
    // exposed first. This job is not in pending_ yet and is not touched by that Commit.
    if (job.report.outcome == CopyOutcome::kPending && job.copy.in_place) Commit();
    // Copying is told of before anything is written, so a copy cut short by the limit leaves its
    // target as it was.
    if (job.report.outcome == CopyOutcome::kPending &&
        !files_.TellCopied(source, job.copy.content.size())) {
      job.report = {CopyOutcome::kFailed, Reason(std::errc::io_error)};
    }
    if (job.report.outcome == CopyOutcome::kPending) {
      if (job.copy.in_place) {
        files_.Record("write-in-place", source, job.copy.final_target);
        files_.files_[job.copy.final_target] = job.copy.content;
        // The name no longer counts among those LosePower empties. The batch itself remembers,
        // through job.unsynced, that the report still has to wait for a sync.
        files_.unsynced_.erase(job.copy.final_target);
        job.report.outcome = CopyOutcome::kCopiedInPlace;
        job.unsynced = true;
      } else {
        files_.Record("stage", source, job.copy.final_target);
      }
    }
    // A settled job is reported at once only when none waits before it. If job 0 is staged and job
    // 1 has no usable source, job 1 is queued behind job 0, so the sink still hears of them as 0
    // and then 1.
    if (pending_.empty() && job.report.outcome != CopyOutcome::kPending && !job.unsynced) {
      Report(job.report);
    } else {
      pending_.push_back(std::move(job));
    }
  }

  // Syncs the staged content, then exposes it under the final names. The names themselves are not
  // covered by that sync, so the exposed jobs stay unsynced until the next Commit or Finish. One
  // copy followed by Finish logs "stage", "sync", "expose" and "sync", the first and third with
  // their names.
  void Commit() override {
    // A batch with nothing staged and nothing unsynced records no sync, so the log shows only
    // syncs that had something to cover.
    const bool staged = std::any_of(pending_.begin(), pending_.end(), [](const Job& job) {
      return job.report.outcome == CopyOutcome::kPending || job.unsynced;
    });
    const std::error_code sync_error = staged ? Sync() : std::error_code();
    // Has to come before the loop below. That loop marks the newly exposed jobs as unsynced, and
    // settling them here would credit them with a sync that ran before they were exposed.
    SettleSynced(sync_error);
    for (auto& job : pending_) {
      if (job.report.outcome != CopyOutcome::kPending) continue;
      // When the sync fails, the staged copies are dropped and their targets keep the content they
      // had.
      if (sync_error) {
        job.report = {CopyOutcome::kFailed, sync_error};
        continue;
      }
      files_.Record("expose", job.copy.final_target);
      files_.files_[job.copy.final_target] = job.copy.content;
      files_.Renew(job.copy.final_target);
      job.report.outcome = CopyOutcome::kCopied;
      job.unsynced = true;
    }
    Settle();
  }

  // Commit exposes what is still staged, and the second sync covers the names this has just
  // changed. It is left out when no job is waiting for one, for example when all of them were
  // refused.
  FileResult Finish() override {
    Commit();
    const bool unsynced =
        std::any_of(pending_.begin(), pending_.end(), [](const Job& job) { return job.unsynced; });
    const std::error_code sync_error = unsynced ? Sync() : std::error_code();
    SettleSynced(sync_error);
    Settle();
    return sync_error;
  }

 private:
  // A job goes through up to three states: staged while its outcome is kPending, then settled but
  // unsynced, then settled for good. Only in the last may it be reported.
  struct Job {
    MemoryFileSystem::CheckedCopy copy;
    CopyReport report;
    bool unsynced = false;  // settled, but no sync since
  };

  // A sync has no name of its own, so it fails only when the failure was set for the empty name,
  // which stands for all names.
  std::error_code Sync() {
    files_.Record("sync", u"");
    return files_.Fails(MemoryFileSystem::Op::kSync, u"") ? Reason(std::errc::io_error)
                                                          : std::error_code();
  }

  // Applies the result of a sync to the jobs that were waiting for it. A failed one turns a copy
  // that was made into a failure, although its content is already in the target.
  void SettleSynced(const std::error_code& sync_error) {
    for (auto& job : pending_) {
      if (!job.unsynced) continue;
      job.unsynced = false;
      if (sync_error) job.report = {CopyOutcome::kFailed, sync_error};
    }
  }

  // The count of jobs reported so far is also the index of this job, starting at 0. That holds
  // because jobs are reported strictly in the order they were added, and it is counted up even
  // without a sink.
  void Report(const CopyReport& report) {
    if (sink_) sink_(settled_, report);
    ++settled_;
  }

  // Looks only for staged copies. Exposed ones already have their content in files_, where a later
  // job finds it without another Commit.
  bool Pending(const std::u16string& name) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const Job& job) {
      return job.report.outcome == CopyOutcome::kPending && job.copy.final_target == name;
    });
  }

  // Reports the settled jobs at the front, in job order.
  void Settle() {
    // Stops at the first job that is still staged or unsynced, even when later ones are settled,
    // since reporting those would break the order and give them the wrong index.
    size_t done = 0;
    while (done < pending_.size() && pending_[done].report.outcome != CopyOutcome::kPending &&
           !pending_[done].unsynced) {
      Report(pending_[done++].report);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  }

  MemoryFileSystem& files_;
  CopyReportSink sink_;
  std::vector<Job> pending_;
  size_t settled_ = 0;
};

// Sets the file up without a log entry, and makes its folders too. The name is taken as it stands:
// no link is followed, and content already there is replaced.
void MemoryFileSystem::AddFile(const std::u16string& name, std::string content) {
  AddDirectory(ParentOf(name));
  files_[name] = std::move(content);
  Renew(name);
}

void MemoryFileSystem::AddDirectory(const std::u16string& name) {
  // Adds the folder and those above it, so "/a/b" adds "/a/b" and "/a". An empty name adds
  // nothing.
  for (std::u16string dir = name; !dir.empty(); dir = ParentOf(dir)) directories_.insert(dir);
}

// Adds an entry that is neither a file nor a folder. KindOf tells it as kOther, and copies from it
// or onto it are refused as an invalid argument.
void MemoryFileSystem::AddSpecial(const std::u16string& name) {
  AddDirectory(ParentOf(name));
  specials_.insert(name);
}

// Follows links. A missing file and an empty one both give an empty string, so a test that must
// tell them apart has to ask FileExists as well.
std::string MemoryFileSystem::Content(const std::u16string& name) const {
  const auto it = files_.find(Resolve(name));
  return it == files_.end() ? std::string() : it->second;
}

// Links are kept in aliases_ and so are not listed here.
std::vector<std::u16string> MemoryFileSystem::FileNames() const {
  std::vector<std::u16string> names;
  for (const auto& [name, content] : files_) names.push_back(name);
  return names;
}

// Follows links in the folders but leaves the last part alone, so a link there can still be seen
// as one. With "/l" a link to "/d", "/l/f" becomes "/d/f": the parent "/l" resolves to "/d", and
// the rest, separator included, is put back on. Resolve and this method call each other.
std::u16string MemoryFileSystem::ResolveFolders(const std::u16string& name) const {
  const std::u16string parent = ParentOf(name);
  if (parent.empty() || aliases_.empty()) return name;
  const std::u16string folder = Resolve(parent);
  return folder == parent ? name : folder + name.substr(parent.size());
}

std::u16string MemoryFileSystem::Resolve(const std::u16string& name) const {
  // The folders on the way first, as the system follows a link to a folder
  // wherever it is met.
  std::u16string resolved = ResolveFolders(name);
  // Each hop follows one link at the last part and then the folders of the name it led to. Links
  // that go round in a circle end after 40 hops with a name that is still a link, which is how
  // ResolveTarget recognizes them.
  for (int hops = 0; hops < 40; ++hops) {
    const auto it = aliases_.find(resolved);
    if (it == aliases_.end()) break;
    resolved = ResolveFolders(it->second);
  }
  return resolved;
}

// A failure set for the empty name applies to all names. Otherwise the name must match exactly as
// the caller passes it: no link is followed here, so it matters whether an operation asks with the
// given name or the resolved one.
bool MemoryFileSystem::Fails(Op op, const std::u16string& name) const {
  return failures_.count({op, u""}) || failures_.count({op, name});
}

// A name without a parent counts as having one, so plain file names work without any folder being
// added. The parent is looked up as written, without following links.
bool MemoryFileSystem::ParentExists(const std::u16string& name) const {
  const std::u16string parent = ParentOf(name);
  return parent.empty() || directories_.count(parent);
}

// Builds a log line of the word and up to two names, such as "rename a b", and "sync" alone when
// both are empty. For "copy" and "stage" the first name is written even when empty, which leaves a
// space behind the word, so a test can see that an empty source was given.
void MemoryFileSystem::Record(const std::string& what, const std::u16string& a,
                              const std::u16string& b) {
  std::string entry = what;
  if (!a.empty() || !b.empty() || what == "copy" || what == "stage") {
    entry += ' ';
    entry += Utf16ToUtf8(a);
  }
  if (!b.empty()) {
    entry += ' ';
    entry += Utf16ToUtf8(b);
  }
  log_.push_back(std::move(entry));
}

// Looks at what the name leads to, so a link naming nothing is missing. kMissing comes with the
// reason in error, and the other kinds leave error clear; SizeOf and OpenRead build on that.
FileKind MemoryFileSystem::KindOf(const std::u16string& name, std::error_code& error) {
  error.clear();
  const std::u16string resolved = Resolve(name);
  if (HasNul(name)) {
    error = Reason(std::errc::invalid_argument);
    return FileKind::kMissing;
  }
  if (files_.count(resolved)) return FileKind::kRegular;
  if (directories_.count(resolved)) return FileKind::kDirectory;
  if (specials_.count(resolved)) return FileKind::kOther;
  error = Reason(std::errc::no_such_file_or_directory);
  return FileKind::kMissing;
}

bool MemoryFileSystem::FileExists(const std::u16string& name) {
  return KindOf(name) == FileKind::kRegular;
}

// The size is 0 whenever the call fails. Looking up the content cannot miss, because KindOf has
// just found a regular file under the same resolved name.
FileResult MemoryFileSystem::SizeOf(const std::u16string& name, uint64_t* size) {
  *size = 0;
  std::error_code error;
  const FileKind kind = KindOf(name, error);
  if (kind == FileKind::kMissing) return error;
  if (kind != FileKind::kRegular) return Reason(std::errc::invalid_argument);
  *size = files_.at(Resolve(name)).size();
  return {};
}

bool MemoryFileSystem::DirExists(const std::u16string& name) {
  return KindOf(name) == FileKind::kDirectory;
}

// Checks the whole way up before it adds anything, so a file or special entry in the way leaves no
// folder half made. The empty name skips the loop and is refused afterwards.
FileResult MemoryFileSystem::ForceDirectories(const std::u16string& name) {
  for (std::u16string dir = name; !dir.empty(); dir = ParentOf(dir)) {
    if (files_.count(dir) || specials_.count(dir)) return Reason(std::errc::not_a_directory);
  }
  if (name.empty()) return Reason(std::errc::no_such_file_or_directory);
  AddDirectory(name);
  return {};
}

// Acts on the name itself and follows no link. The log line is written first, so refused attempts
// show as well.
FileResult MemoryFileSystem::DeleteFile(const std::u16string& name) {
  Record("delete", name);
  if (Fails(Op::kDelete, name) || running_.count(name) || held_open_.count(name)) {
    return Reason(std::errc::permission_denied);
  }
  if (!directories_.count(name)) Renew(name);
  // Links are tried first, and the first erase that succeeds ends the chain: deleting a link
  // leaves the file it names alone.
  if (aliases_.erase(name) || files_.erase(name) || specials_.erase(name)) return {};
  if (directories_.count(name)) return Reason(std::errc::is_a_directory);
  return Reason(std::errc::no_such_file_or_directory);
}

// Succeeds in two cases where the file is still there, and tells them through removal: a file held
// open stays under its own name as kHeld, and a running one is moved aside as kLeft. Otherwise it
// deletes, and fate stays at its default.
FileResult MemoryFileSystem::RemoveWhenFree(const std::u16string& name, Removal* removal) {
  Record("remove-when-free", name);
  *removal = {};
  if (held_open_.count(name) && !Fails(Op::kDelete, name)) {
    removal->fate = AsideFate::kHeld;
    removal->aside = name;
    removal->error = Reason(std::errc::permission_denied);
    return {};
  }
  // A set delete failure also goes this way, so DeleteFile reports it and the file is not moved
  // aside. The log then has a "delete" line after the "remove-when-free" line.
  if (!running_.count(name) || Fails(Op::kDelete, name)) return DeleteFile(name);
  removal->fate = AsideFate::kLeft;
  removal->aside = MoveAside(name);
  removal->error = Reason(std::errc::permission_denied);
  return {};
}

// Makes a new name in the same folder, with the counter as eight hex digits: with asides_ at 26,
// "/d/app" becomes "/d/~fp0000001a.old". The counter goes up each time, so two files moved aside
// do not get the same name.
std::u16string MemoryFileSystem::MoveAside(const std::u16string& name) {
  const size_t folder = name.find_last_of(PathDelimiters());
  std::u16string aside = folder == std::u16string::npos ? u"" : name.substr(0, folder + 1);
  aside += u"~fp";
  for (int shift = 28; shift >= 0; shift -= 4)
    aside += u"0123456789abcdef"[(asides_ >> shift) & 15];
  aside += u".old";
  ++asides_;
  Record("aside", name, aside);
  // The running mark moves along with the file, which leaves the old name free for a new one.
  MoveEntry(name, aside);
  return aside;
}

// Decides whether a copy may be made, for CopyFile, CopyToNewFile and the batch, and changes
// nothing in the file system. kPending means it may, and only then is copy complete; any other
// outcome is final. The order of the checks decides which reason is told when several apply.
CopyReport MemoryFileSystem::Check(const std::u16string& source, const std::u16string& target,
                                   CheckedCopy* copy) {
  const std::u16string from = Resolve(source);
  const std::u16string to = Resolve(target);
  if (HasNul(source)) return {CopyOutcome::kSourceUnusable, Reason(std::errc::invalid_argument)};
  if (HasNul(target)) return {CopyOutcome::kTargetUnusable, Reason(std::errc::invalid_argument)};
  const auto it = files_.find(from);
  if (it == files_.end()) {
    const bool other = specials_.count(from) || directories_.count(from);
    return {CopyOutcome::kSourceUnusable,
            Reason(other ? std::errc::invalid_argument : std::errc::no_such_file_or_directory)};
  }
  if (Fails(Op::kRead, source)) return {CopyOutcome::kSourceUnusable, Reason(std::errc::io_error)};
  if (directories_.count(to))
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::is_a_directory)};
  if (specials_.count(to))
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::invalid_argument)};
  const bool exists = files_.count(to) > 0;
  if (to != target && !exists) {  // a link naming nothing
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::no_such_file_or_directory)};
  }
  if (to.empty() || !ParentExists(to)) {
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::no_such_file_or_directory)};
  }
  // Compares the resolved names, so a file copied onto a link to itself is found too. It comes
  // before the set copy failures, which therefore do not touch such a copy.
  if (from == to) return {CopyOutcome::kSameFile, {}};
  if (Fails(Op::kCopy, target) || Fails(Op::kCopy, source)) {
    return {CopyOutcome::kFailed, Reason(std::errc::io_error)};
  }
  copy->content = it->second;
  copy->final_target = to;
  // The folder takes no new file beside the target. An existing target can still be overwritten
  // where it lies, but a new one cannot be made at all. The failure is looked up by the resolved
  // name, unlike kCopy above, which goes by the given names.
  if (Fails(Op::kCreateBeside, to)) {
    if (!exists) return {CopyOutcome::kFailed, Reason(std::errc::permission_denied)};
    copy->in_place = true;
  }
  return {CopyOutcome::kPending, {}};
}

// Reports the progress of a copy and tells whether it reaches its end; it writes nothing itself.
// Callers store the content only after it returns true. With 10 bytes and a chunk of 4 the
// receiver hears 4, 4 and 2. With a limit of 5 it hears 4 and 1, and the result is false. A limit
// equal to the size does not cut the copy short.
bool MemoryFileSystem::TellCopied(const std::u16string& source, size_t size) {
  const bool limited =
      copy_limit_ < size && (copy_limit_name_.empty() || copy_limit_name_ == source);
  const size_t end = limited ? copy_limit_ : size;
  if (CopyProgress* const progress = CopyProgressReceiver()) {
    // copy_chunk_ must be above 0, or the loop makes no progress.
    for (size_t at = 0; at < end;) {
      const size_t chunk = std::min(copy_chunk_, end - at);
      progress->OnCopied(chunk);
      at += chunk;
    }
  }
  return !limited;
}

// held_ gives the number of tries that are still refused for a target, under the name as the
// caller gives it. Each refused try takes one off and then asks whether to wait for another. With
// a count of 2, two pauses are granted and the third try succeeds.
std::error_code MemoryFileSystem::WaitWhileHeld(const std::u16string& target) {
  const auto it = held_.find(target);
  if (it == held_.end()) return {};
  const std::error_code busy = std::make_error_code(std::errc::text_file_busy);
  TargetWait waiting(TargetsInUseWait(), target);
  while (it->second > 0) {
    --it->second;  // one more try refused
    // Giving up leaves the rest of the count in place, so a later call may find the target still
    // held.
    if (!waiting.PauseAfter(busy)) return busy;
  }
  waiting.Succeeded();
  return {};
}

// Makes a single copy at once, without staging. Copying a file to itself and giving up on a busy
// target return before the log entry, whereas a copy refused by Check is logged.
CopyReport MemoryFileSystem::CopyFile(const std::u16string& source, const std::u16string& target) {
  CheckedCopy copy;
  CopyReport report = Check(source, target, &copy);
  if (report.outcome == CopyOutcome::kSameFile) return report;
  if (report.outcome == CopyOutcome::kPending) {
    if (const std::error_code busy = WaitWhileHeld(target)) return {CopyOutcome::kFailed, busy};
  }
  Record(copy.in_place ? "copy-in-place" : "copy", source, target);
  if (report.outcome != CopyOutcome::kPending) return report;
  // Comes before the content is stored, so a copy cut short leaves the old target untouched.
  if (!TellCopied(source, copy.content.size()))
    return {CopyOutcome::kFailed, Reason(std::errc::io_error)};
  files_[copy.final_target] = std::move(copy.content);
  if (copy.in_place) {
    unsynced_.erase(copy.final_target);  // written and put on disk where it lies
  } else {
    Renew(copy.final_target);
  }
  return {copy.in_place ? CopyOutcome::kCopiedInPlace : CopyOutcome::kCopied, {}};
}

CopyReport MemoryFileSystem::CopyToNewFile(const std::u16string& source,
                                           const std::u16string& target) {
  // Asks for the name as given, so a link counts as taken even when it names nothing. This comes
  // before Check, which would follow the link and might allow the copy.
  if (Taken(target)) {
    Record("copy-new", source, target);
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::file_exists)};
  }
  CheckedCopy copy;
  CopyReport report = Check(source, target, &copy);
  Record("copy-new", source, target);
  if (report.outcome != CopyOutcome::kPending) return report;
  if (!TellCopied(source, copy.content.size()))
    return {CopyOutcome::kFailed, Reason(std::errc::io_error)};
  files_[copy.final_target] = std::move(copy.content);
  Renew(copy.final_target);
  return {CopyOutcome::kCopied, {}};
}

bool MemoryFileSystem::IsLink(const std::u16string& name) { return aliases_.count(name) > 0; }

// The batch refers to this file system and must be gone before it.
std::unique_ptr<CopyBatch> MemoryFileSystem::BeginCopy(CopyReportSink sink) {
  return std::make_unique<MemoryCopyBatch>(*this, std::move(sink));
}

// Works like a rename: both names are taken as they stand, so a source that is a link is not
// found, and a target that is a link is itself replaced. The log entry comes before the checks and
// so shows refused calls too.
FileResult MemoryFileSystem::ReplaceFile(const std::u16string& source,
                                         const std::u16string& target) {
  Record("replace", source, target);
  const auto it = files_.find(source);
  if (it == files_.end()) return Reason(std::errc::no_such_file_or_directory);
  // The reason can be chosen by the test, because callers may act on it:
  // WritableWhereReplaceRefused tells which reasons still allow writing into the target.
  if (Fails(Op::kReplace, target)) return Reason(replace_reason_);
  if (directories_.count(target)) return Reason(std::errc::is_a_directory);
  if (specials_.count(target)) return Reason(std::errc::invalid_argument);
  if (target.empty() || !ParentExists(target)) return Reason(std::errc::no_such_file_or_directory);
  // MoveEntry would do nothing here either, but returning now also skips waiting for a held
  // target.
  if (source == target) return {};
  if (const std::error_code busy = WaitWhileHeld(target)) return busy;
  MoveEntry(source, target);
  return {};
}

// As on Linux: a sticky folder's refusal and a mount point's.
bool MemoryFileSystem::WritableWhereReplaceRefused(const std::error_code& error) {
  // An error_code compared with std::errc is compared by meaning, so a code from the system
  // category matches as well as a generic one.
  return error == std::errc::operation_not_permitted || error == std::errc::device_or_resource_busy;
}

// Two names that lead to nothing are not the same file, even when they are equal.
bool MemoryFileSystem::SameFile(const std::u16string& a, const std::u16string& b) {
  return KindOf(a) != FileKind::kMissing && KindOf(b) != FileKind::kMissing &&
         Resolve(a) == Resolve(b);
}

std::unique_ptr<ReadableFile> MemoryFileSystem::OpenRead(const std::u16string& name,
                                                         std::error_code& error) {
  error.clear();
  const auto it = files_.find(Resolve(name));
  if (it == files_.end() || HasNul(name)) {
    // Finds the reason for a missing or unusable name. For a folder or a special entry KindOf sets
    // no error, so the line below supplies one; without it the caller would get no file and no
    // reason.
    KindOf(name, error);
    if (!error) error = Reason(std::errc::invalid_argument);
    return nullptr;
  }
  if (Fails(Op::kRead, name)) {
    error = Reason(std::errc::permission_denied);
    return nullptr;
  }
  // The read limit is for one file when a name is set, and for all files when none is. SIZE_MAX
  // then stands for no limit.
  const bool limited = read_limit_name_.empty() || read_limit_name_ == name;
  // The reader gets a copy of the content but keeps a pointer to this file system for its facts,
  // so the file system must outlive it. It asks by the name resolved at opening, not by the one
  // the caller gave.
  return std::make_unique<MemoryReadable>(
      it->second, limited ? read_limit_ : SIZE_MAX, read_piece_,
      [this, resolved = it->first](ContentFacts* facts) { return FactsOf(resolved, facts); });
}

// Adds an empty file when there is none, so callers check the name first. Whether writes fail is
// settled here: a failure set later does not reach a writer that is already open.
std::unique_ptr<WritableFile> MemoryFileSystem::Writer(const std::u16string& name) {
  return std::make_unique<MemoryWritable>(&files_[Resolve(name)],
                                          Fails(Op::kWrite, name) ? Writes::kFail : Writes::kWork);
}

std::unique_ptr<WritableFile> MemoryFileSystem::CreateWrite(const std::u16string& name,
                                                            std::error_code& error) {
  Record("create", name);
  error.clear();
  if (name.empty() || HasNul(name) || !ParentExists(Resolve(name))) {
    error = Reason(std::errc::no_such_file_or_directory);
  } else if (Fails(Op::kCreate, name)) {
    error = Reason(std::errc::permission_denied);
  } else if (directories_.count(Resolve(name))) {
    error = Reason(std::errc::is_a_directory);
  }
  if (error) return nullptr;
  // Only a new file is renewed. One that exists is emptied in place and stays the same file.
  if (!files_.count(Resolve(name))) Renew(Resolve(name));
  // The old content is gone as soon as the file is opened, even if nothing is ever written.
  files_[Resolve(name)].clear();
  return Writer(name);
}

// Never overwrites. Unlike CreateWrite it does not follow a link in the last part, so a link
// naming nothing is refused as an existing file instead of being created through.
std::unique_ptr<WritableFile> MemoryFileSystem::CreateNew(const std::u16string& name,
                                                          std::error_code& error) {
  Record("create-new", name);
  error.clear();
  // Only the folders on the way are followed: a link with the name is taken.
  const std::u16string in_folder = ResolveFolders(name);
  if (name.empty() || HasNul(name) || !ParentExists(in_folder)) {
    error = Reason(std::errc::no_such_file_or_directory);
  } else if (Fails(Op::kCreate, name)) {
    error = Reason(std::errc::permission_denied);
  } else if (Taken(name) || Taken(in_folder)) {
    error = Reason(std::errc::file_exists);
  }
  if (error) return nullptr;
  Renew(in_folder);
  files_[in_folder].clear();
  // The name was free a moment ago, so it is no link and Writer stays on it. Set write failures
  // are matched against this name, with its folders resolved, and not against the one the caller
  // gave.
  return Writer(in_folder);
}

// Never creates a file: a missing one is an error, as is a link that leads to none. Content is
// kept because the writer only ever appends.
std::unique_ptr<WritableFile> MemoryFileSystem::OpenAppend(const std::u16string& name,
                                                           std::error_code& error) {
  Record("append", name);
  error.clear();
  if (!files_.count(Resolve(name))) {
    error = Reason(std::errc::no_such_file_or_directory);
  } else if (Fails(Op::kAppend, name)) {
    error = Reason(std::errc::permission_denied);
  }
  if (error) return nullptr;
  return Writer(name);
}

// Gives no writer when standard output is not attached, so callers have to check for null. Each
// writer appends to the same string, and its writes do not fail while it is open.
std::unique_ptr<WritableFile> MemoryFileSystem::StandardOutput() {
  if (!stdout_attached_) return nullptr;
  return std::make_unique<MemoryWritable>(&stdout_, Writes::kWork);
}

// Follows no link: a link takes up its own name whether or not it leads anywhere.
bool MemoryFileSystem::Taken(const std::u16string& name) const {
  return aliases_.count(name) || files_.count(name) || specials_.count(name) ||
         directories_.count(name);
}

// Moves a file, link or special entry with all that is known of it, replacing what was at the new
// name. Folders are not moved, and a missing source would merely clear the target, so callers
// check both. The counts in held_ belong to the name and stay behind.
void MemoryFileSystem::MoveEntry(const std::u16string& from, const std::u16string& to) {
  // Without this, clearing the new name below would wipe out the entry that is to be moved.
  if (from == to) return;
  aliases_.erase(to);
  files_.erase(to);
  specials_.erase(to);
  ids_.erase(to);
  // Unsynced content goes with its file.
  unsynced_.erase(to);
  // Runs after the old target's mark is gone, so the new name ends up unsynced only if the file
  // moved there is.
  if (unsynced_.erase(from) > 0) unsynced_.insert(to);
  running_.erase(to);
  read_only_.erase(to);
  held_open_.erase(to);
  // The marks describe the file and not its name, so they follow it. The target's own marks were
  // cleared above; doing that after this loop would lose the ones just moved.
  for (std::set<std::u16string>* marks : {&running_, &read_only_, &held_open_}) {
    if (marks->erase(from)) marks->insert(to);
  }
  if (const auto alias = aliases_.find(from); alias != aliases_.end()) {
    aliases_[to] = alias->second;
    aliases_.erase(alias);
  } else if (const auto file = files_.find(from); file != files_.end()) {
    files_[to] = std::move(file->second);
    files_.erase(file);
  } else if (specials_.erase(from)) {
    specials_.insert(to);
  }
  // The file keeps its number under the new name, so a caller can recognize it by its identity
  // after a rename.
  if (const auto id = ids_.find(from); id != ids_.end()) {
    ids_[to] = id->second;
    ids_.erase(id);
  }
}

// Gives a name its number when first asked and keeps it from then on. The name is not resolved, so
// a link has an identity of its own. Folders have one too, which FindTargetEntry needs.
FileResult MemoryFileSystem::IdentityOf(const std::u16string& name, FileId* id) {
  if (HasNul(name)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kIdentity, name)) return Reason(std::errc::io_error);
  if (!Taken(name)) return Reason(std::errc::no_such_file_or_directory);
  // try_emplace leaves a known number alone, and the counter moves on only when it was used.
  // Unnamed copies draw from the same counter, so their numbers cannot collide with these.
  auto [it, added] = ids_.try_emplace(name, next_id_);
  if (added) ++next_id_;
  *id = FileId{volume_, 0, it->second};
  return {};
}

// Finds the name a write to target would really reach. A plain missing name in an existing folder
// is fine, since that is a new file. On failure resolved is left as it was.
FileResult MemoryFileSystem::ResolveTarget(const std::u16string& target, std::u16string* resolved) {
  if (HasNul(target)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kResolve, target)) return Reason(std::errc::io_error);
  const std::u16string to = Resolve(target);
  // Resolve gave up after its last hop and is still at a link, so the links go round or there are
  // too many of them.
  if (aliases_.count(to)) return Reason(std::errc::too_many_symbolic_link_levels);
  if (directories_.count(to)) return Reason(std::errc::is_a_directory);
  if (specials_.count(to)) return Reason(std::errc::invalid_argument);
  // The names differ only if the last part is itself a link, and here it leads to nothing. With
  // "/l" a link to the missing "/gone" this is an error, whereas a plain missing "/new" gives
  // "/new" on both sides and passes.
  if (to != ResolveFolders(target) && !files_.count(to)) {
    return Reason(std::errc::no_such_file_or_directory);
  }
  if (to.empty() || !ParentExists(to)) return Reason(std::errc::no_such_file_or_directory);
  *resolved = to;
  return {};
}

// Describes a target by the identity of its folder, its last part and, if it exists, its own
// identity.
FileResult MemoryFileSystem::FindTargetEntry(const std::u16string& target, TargetEntry* entry) {
  std::u16string resolved;
  entry->dangling = false;
  // A link that names nothing still returns the error, but with the entry filled in and dangling
  // set, so the caller can choose to go on. That applies only when the last part is a link,
  // nothing lies at its end and the folder there exists; other failures return with dangling
  // false.
  if (const FileResult result = ResolveTarget(target, &resolved); !result) {
    const std::u16string to = Resolve(target);
    if (result.error() != std::errc::no_such_file_or_directory || to == ResolveFolders(target) ||
        Taken(to) || !ParentExists(to)) {
      return result;
    }
    FileId folder;
    // Without the folder's identity the entry would be incomplete, so the plain error goes back
    // and dangling stays false.
    if (!ParentOf(to).empty() && !IdentityOf(ParentOf(to), &folder)) return result;
    entry->folder = folder;
    entry->leaf = to.substr(ParentOf(to).empty() ? 0 : ParentOf(to).size() + 1);
    entry->exists = false;
    entry->id = FileId{};
    entry->resolved = to;
    entry->dangling = true;
    return result;
  }
  const std::u16string name = Resolve(resolved);
  const std::u16string folder = ParentOf(name);
  entry->folder = FileId{};
  if (!folder.empty()) {
    if (const FileResult known = IdentityOf(folder, &entry->folder); !known) return known;
  }
  // Skips the folder and its separator: for "/d/f" the folder has 2 characters, and the leaf
  // starts at 3. A name without a folder is its own leaf.
  entry->leaf = name.substr(folder.empty() ? 0 : folder.size() + 1);
  entry->exists = files_.count(name) > 0;
  entry->id = FileId{};
  if (entry->exists) {
    if (const FileResult known = IdentityOf(name, &entry->id); !known) return known;
  }
  entry->resolved = std::move(resolved);
  return {};
}

// Holds an unnamed file of a MemoryFileSystem, which must outlive it.
class MemoryUnnamedCopy final : public UnnamedCopy {
 public:
  MemoryUnnamedCopy(MemoryFileSystem& files, const FileId& id) : files_(files), id_(id) {}
  // A copy that was never placed goes with its holder, which also makes room under unnamed_most_
  // for another.
  ~MemoryUnnamedCopy() override {
    if (!placed_) files_.unnamed_.erase(id_.low);
  }
  MemoryUnnamedCopy(const MemoryUnnamedCopy&) = delete;
  MemoryUnnamedCopy& operator=(const MemoryUnnamedCopy&) = delete;

  const FileId& Id() const override { return id_; }
  // Can succeed only once. A failed attempt leaves the copy unplaced, so it can be tried again,
  // for instance under another name.
  FileResult Place(const std::u16string& target) override {
    if (placed_) return std::make_error_code(std::errc::invalid_argument);
    const FileResult placed = files_.PlaceUnnamed(id_.low, target);
    placed_ = placed.ok();
    return placed;
  }

 private:
  MemoryFileSystem& files_;
  FileId id_;
  bool placed_ = false;
};

// Checks and reads the source for StageUnnamed and StageCopy, with kPending meaning that the
// caller may store the result. The copy is read-only when the source is and like is empty or names
// no file; an existing like makes it writable. After a failure the outputs may already be filled
// and must not be used.
CopyReport MemoryFileSystem::ReadForStaging(const std::u16string& source,
                                            const std::u16string& name, const std::u16string& like,
                                            NameTaken taken, std::string* content,
                                            bool* read_only) {
  if (HasNul(source)) return {CopyOutcome::kSourceUnusable, Reason(std::errc::invalid_argument)};
  if (HasNul(name) || HasNul(like)) {
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::invalid_argument)};
  }
  const auto from = files_.find(Resolve(source));
  if (from == files_.end()) {
    const bool other = Taken(Resolve(source));
    return {CopyOutcome::kSourceUnusable,
            Reason(other ? std::errc::invalid_argument : std::errc::no_such_file_or_directory)};
  }
  if (Fails(Op::kRead, source)) return {CopyOutcome::kSourceUnusable, Reason(std::errc::io_error)};
  // An unnamed copy uses the name only for its folder, so there the name may be taken; a named
  // stage must not overwrite anything.
  if (taken == NameTaken::kRefused && Taken(name)) {
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::file_exists)};
  }
  if (name.empty() || !ParentExists(name)) {
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::no_such_file_or_directory)};
  }
  if (Fails(Op::kStage, source) || Fails(Op::kStage, name) ||
      (!like.empty() && Fails(Op::kStage, like))) {
    return {CopyOutcome::kFailed, Reason(std::errc::io_error)};
  }
  // There is no way round this by writing in place, as Check has, because a staged copy is always
  // a new file.
  if (Fails(Op::kCreateBeside, name)) {
    return {CopyOutcome::kFailed, Reason(std::errc::permission_denied)};
  }
  // Held apart while the copy is told of: whoever hears of it may write
  // files of its own meanwhile.
  *content = from->second;
  *read_only = (like.empty() || !files_.count(Resolve(like))) && read_only_.count(from->first) > 0;
  if (!TellCopied(source, content->size())) {
    return {CopyOutcome::kFailed, Reason(std::errc::io_error)};
  }
  return {CopyOutcome::kPending, {}};
}

CopyReport MemoryFileSystem::StageUnnamed(const std::u16string& source,
                                          const std::u16string& beside, const std::u16string& like,
                                          std::unique_ptr<UnnamedCopy>* copy) {
  // Destroys the copy the caller may still hold before the count below is taken. With a most of 1,
  // the same pointer can thus be used again for the next copy.
  copy->reset();
  if (!unnamed_supported_) {
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::function_not_supported)};
  }
  if (unnamed_.size() >= unnamed_most_) {
    return {CopyOutcome::kTargetUnusable, Reason(std::errc::too_many_files_open)};
  }
  Record("stage-unnamed", source, beside);
  UnnamedFile file;
  if (const CopyReport staged =
          ReadForStaging(source, beside, like, NameTaken::kAllowed, &file.content, &file.read_only);
      staged.outcome != CopyOutcome::kPending) {
    return staged;
  }
  // An unnamed file has no path, so its folder is kept for SyncNames to know which sync covers it.
  file.folder = ParentOf(beside);
  // The number is handed on to the name when the copy is placed, so the identity told here stays
  // true afterwards.
  const uint64_t id = next_id_++;
  unnamed_[id] = std::move(file);
  *copy = std::make_unique<MemoryUnnamedCopy>(*this, FileId{volume_, 0, id});
  return {CopyOutcome::kCopied, {}};
}

// Gives an unnamed file its name and never replaces one that is there. The checks come before any
// change, so after a failure the unnamed file is still whole.
FileResult MemoryFileSystem::PlaceUnnamed(uint64_t id, const std::u16string& target) {
  Record("place-unnamed", target);
  const auto file = unnamed_.find(id);
  if (file == unnamed_.end() || HasNul(target)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kRename, target)) return Reason(std::errc::io_error);
  if (Taken(target)) return Reason(std::errc::file_exists);
  if (!ParentExists(target)) return Reason(std::errc::no_such_file_or_directory);
  Renew(target);
  files_[target] = std::move(file->second.content);
  ids_[target] = id;
  // A sync that covered the copy while it was unnamed still counts, so only unsynced content is
  // marked under the new name.
  if (!file->second.synced) unsynced_.insert(target);
  if (file->second.read_only) read_only_.insert(target);
  unnamed_.erase(file);
  return {};
}

// Makes a named copy that a later RenameFile can put in place. The log entry is written first, so
// refused calls show as well.
CopyReport MemoryFileSystem::StageCopy(const std::u16string& source, const std::u16string& stage,
                                       const std::u16string& like) {
  Record("stage-copy", source, stage);
  std::string content;
  bool read_only = false;
  if (const CopyReport staged =
          ReadForStaging(source, stage, like, NameTaken::kRefused, &content, &read_only);
      staged.outcome != CopyOutcome::kPending) {
    return staged;
  }
  files_[stage] = std::move(content);
  Renew(stage);
  // The content counts as lost in a power failure until SyncNames covers the folder of the stage.
  unsynced_.insert(stage);
  if (read_only) read_only_.insert(stage);
  return {CopyOutcome::kCopied, {}};
}

// Moves a file or a link, replacing the target. Neither name is resolved, so a link is moved or
// replaced itself and the file it leads to is not touched.
FileResult MemoryFileSystem::RenameFile(const std::u16string& source,
                                        const std::u16string& target) {
  Record("rename", source, target);
  if (HasNul(source) || HasNul(target)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kRename, source) || Fails(Op::kRename, target)) {
    return Reason(std::errc::io_error);
  }
  if (!files_.count(source) && !aliases_.count(source)) {
    if (specials_.count(source)) return Reason(std::errc::invalid_argument);
    return Reason(directories_.count(source) ? std::errc::is_a_directory
                                             : std::errc::no_such_file_or_directory);
  }
  if (directories_.count(target)) return Reason(std::errc::is_a_directory);
  if (specials_.count(target)) return Reason(std::errc::invalid_argument);
  if (target.empty() || !ParentExists(target)) return Reason(std::errc::no_such_file_or_directory);
  if (source == target) return {};
  // A file held open on either side is refused at once, while a target in held_ is waited for
  // below.
  if (held_open_.count(source) || held_open_.count(target)) {
    return Reason(std::errc::text_file_busy);
  }
  if (const std::error_code busy = WaitWhileHeld(target)) return busy;
  // A running target is only replaced when an in-use wait is set and allows it. The old file is
  // then moved aside first, together with its running mark; MoveEntry alone would have erased it.
  if (running_.count(target)) {
    const InUseWait* const wait = TargetsInUseWait();
    if (!wait || !wait->ReplaceRunning()) return Reason(std::errc::permission_denied);
    const std::u16string aside = MoveAside(target);
    // A listener is optional. It is told before the new file takes the name, so at that moment the
    // target is missing.
    if (InUseListener* const listener = wait->Listener()) {
      listener->OnMovedAside(target, aside, AsideFate::kLeft, Reason(std::errc::permission_denied));
    }
  }
  MoveEntry(source, target);
  return {};
}

FileResult MemoryFileSystem::LinkFile(const std::u16string& existing, const std::u16string& link) {
  Record("link", existing, link);
  if (HasNul(existing) || HasNul(link)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kLink, existing) || Fails(Op::kLink, link)) return Reason(std::errc::io_error);
  if (directories_.count(existing)) return Reason(std::errc::is_a_directory);
  if (specials_.count(existing) || aliases_.count(existing)) {
    return Reason(std::errc::invalid_argument);
  }
  if (!files_.count(existing)) return Reason(std::errc::no_such_file_or_directory);
  // Comes after the checks of the existing name and before those of the new one, so on a system
  // without links a taken name is not what gets reported.
  if (!links_supported_) return Reason(std::errc::operation_not_permitted);
  if (Taken(link)) return Reason(std::errc::file_exists);
  if (!ParentExists(link)) return Reason(std::errc::no_such_file_or_directory);
  // One file under two names: the same identity and marks. (The fake keeps
  // a copy of the content; nothing writes a linked file in place.)
  const auto [id, added] = ids_.try_emplace(existing, next_id_);
  if (added) ++next_id_;
  ids_[link] = id->second;
  files_[link] = files_[existing];
  for (std::set<std::u16string>* marks : {&running_, &read_only_, &unsynced_, &held_open_}) {
    if (marks->count(existing)) marks->insert(link);
  }
  return {};
}

// Swaps two entries of any kind but folders and special ones; links are swapped as links. Both
// names are checked before the first move, so a refusal changes nothing.
FileResult MemoryFileSystem::ExchangeFiles(const std::u16string& a, const std::u16string& b) {
  Record("exchange", a, b);
  if (HasNul(a) || HasNul(b)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kExchange, a) || Fails(Op::kExchange, b)) return Reason(std::errc::io_error);
  if (!exchange_supported_) return Reason(std::errc::function_not_supported);
  for (const std::u16string* name : {&a, &b}) {
    if (directories_.count(*name)) return Reason(std::errc::is_a_directory);
    if (specials_.count(*name)) return Reason(std::errc::invalid_argument);
    if (!Taken(*name)) return Reason(std::errc::no_such_file_or_directory);
  }
  if (a == b) return {};
  if (held_open_.count(a) || held_open_.count(b)) return Reason(std::errc::text_file_busy);
  // No caller's name holds a NUL, so this one is free.
  const std::u16string aside(1, u'\0');
  // With X at a and Y at b, the moves leave X aside, then Y at a, then X at b. Identities and
  // marks travel with each move, so each file stays itself under its new name.
  MoveEntry(a, aside);
  MoveEntry(b, a);
  MoveEntry(aside, b);
  return {};
}

// Logs the folder and not the name, since it is the folder that is synced. A failure can be set
// for either of them.
FileResult MemoryFileSystem::SyncNames(const std::u16string& name) {
  const std::u16string folder = ParentOf(name);
  Record("sync-names", folder);
  if (HasNul(name)) return Reason(std::errc::invalid_argument);
  if (Fails(Op::kSyncNames, name) || Fails(Op::kSyncNames, folder)) {
    return Reason(std::errc::io_error);
  }
  if (!folder.empty() && !directories_.count(folder)) {
    return Reason(std::errc::no_such_file_or_directory);
  }
  // Covers the files directly in the folder and not those in folders below it, unless one sync is
  // set to cover the whole file system.
  std::erase_if(unsynced_, [&](const std::u16string& file) {
    return sync_covers_file_system_ || ParentOf(file) == folder;
  });
  // Unnamed copies made for this folder are covered as well, so they are no longer marked unsynced
  // when placed later.
  for (auto& [id, file] : unnamed_) {
    if (sync_covers_file_system_ || file.folder == folder) file.synced = true;
  }
  return {};
}

// Expects the folder with its final separator, as in "/d/"; the name "/d/x" then gives the leaf
// "x". Leaves are added to what the list already holds, and a missing folder adds none.
FileResult MemoryFileSystem::ListNames(const std::u16string& folder, std::u16string_view prefix,
                                       std::vector<std::u16string>* leaves) {
  // The folder as a parent's name: without its final separator.
  const std::u16string parent = folder.empty() ? folder : folder.substr(0, folder.size() - 1);
  if (!parent.empty() && !directories_.count(parent)) {
    return Reason(std::errc::no_such_file_or_directory);
  }
  const auto take = [&](const std::u16string& name) {
    // Only direct entries count, since something deeper has another parent.
    if (ParentOf(name) != parent) return;
    const std::u16string leaf = name.substr(folder.size());
    if (leaf.starts_with(prefix)) leaves->push_back(leaf);
  };
  for (const auto& [name, content] : files_) take(name);
  for (const auto& [name, to] : aliases_) take(name);
  for (const std::u16string& name : directories_) take(name);
  for (const std::u16string& name : specials_) take(name);
  return {};
}

// A new volume number makes earlier identities differ from the ones given now. When the files are
// renumbered too, they get fresh numbers as they are asked for; the counter is not set back, so an
// old number does not come up again.
void MemoryFileSystem::Remount(FileNumbers numbers) {
  ++volume_;
  if (numbers == FileNumbers::kRenumbered) ids_.clear();
}

void MemoryFileSystem::RemoveFolder(const std::u16string& folder) {
  const auto inside = [&](const std::u16string& name) {
    // A shared prefix is not enough, as the next character has to be a delimiter: "/dx" is not
    // inside "/d". The size is compared first so that the index stays in range.
    return name == folder || (name.size() > folder.size() && name.starts_with(folder) &&
                              PathDelimiters().find(name[folder.size()]) != std::u16string::npos);
  };
  std::erase_if(files_, [&](const auto& file) { return inside(file.first); });
  std::erase_if(directories_, inside);
  std::erase_if(specials_, inside);
  std::erase_if(ids_, [&](const auto& id) { return inside(id.first); });
  std::erase_if(unsynced_, inside);
}

// Marks can outlast their files, so names that are no longer files are left out.
std::vector<std::u16string> MemoryFileSystem::UnsyncedContent() const {
  std::vector<std::u16string> names;
  for (const std::u16string& name : unsynced_) {
    if (files_.count(name)) names.push_back(name);
  }
  return names;
}

// Unsynced files keep their names but lose their content, as after a crash in which the name
// reached the disk before the data. What is left counts as being on disk.
void MemoryFileSystem::LosePower() {
  for (const std::u16string& name : unsynced_) {
    if (const auto file = files_.find(name); file != files_.end()) file->second.clear();
  }
  unsynced_.clear();
}

namespace {

// Holds a name in the file system's set of locks until destroyed.
class MemoryLock final : public FileLock {
 public:
  // Shares ownership of the set of locks, so the lock can be let go even after the file system is
  // gone. TryLock has made sure that the name is free.
  MemoryLock(std::shared_ptr<std::set<std::u16string>> locks, std::u16string name)
      : locks_(std::move(locks)), name_(std::move(name)) {
    locks_->insert(name_);
  }
  ~MemoryLock() override { locks_->erase(name_); }
  // A copy would let go of the same name twice, and the first to go would free a lock the other
  // still stands for.
  MemoryLock(const MemoryLock&) = delete;
  MemoryLock& operator=(const MemoryLock&) = delete;

 private:
  std::shared_ptr<std::set<std::u16string>> locks_;
  std::u16string name_;
};

}  // namespace

// Makes the lock look held by someone else. TryLock looks names up resolved, so the name given
// here must be the one links lead to.
void MemoryFileSystem::HoldLock(const std::u16string& name) { locks_->insert(name); }

void MemoryFileSystem::ReleaseLock(const std::u16string& name) { locks_->erase(name); }

// Never waits: a lock that is held gives resource_unavailable_try_again at once. Two names that
// lead to the same file share one lock, because the resolved name is what is held.
std::unique_ptr<FileLock> MemoryFileSystem::TryLock(const std::u16string& name,
                                                    std::error_code& error) {
  Record("lock", name);
  error.clear();
  const std::u16string file = Resolve(name);
  if (HasNul(name)) {
    error = Reason(std::errc::invalid_argument);
  } else if (Fails(Op::kLock, name)) {
    error = Reason(std::errc::permission_denied);
  } else if (directories_.count(file)) {
    error = Reason(std::errc::is_a_directory);
  } else if (file.empty() || !ParentExists(file)) {
    error = Reason(std::errc::no_such_file_or_directory);
  } else if (locks_->count(file)) {
    error = Reason(std::errc::resource_unavailable_try_again);
  }
  if (error) return nullptr;
  // The lock file is made when missing and is not removed when the lock is let go, so it shows up
  // among the files afterwards.
  if (!files_.count(file) && !specials_.count(file)) {
    files_[file];
    Renew(file);
  }
  return std::make_unique<MemoryLock>(locks_, file);
}

// Refuses a folder that is one of the shared ones or lies anywhere below one.
FileResult MemoryFileSystem::CheckPrivateFolder(const std::u16string& name) {
  std::u16string folder = Resolve(name);
  // Drops trailing delimiters so the name matches the stored ones: "/tmp//" becomes "/tmp". One
  // character is always left, so "/" does not turn into the empty name.
  while (folder.size() > 1 && PathDelimiters().find(folder.back()) != std::u16string_view::npos) {
    folder.pop_back();
  }
  if (!folder.empty() && !directories_.count(folder)) {
    return Reason(std::errc::no_such_file_or_directory);
  }
  for (const std::u16string& shared : shared_) {
    // The delimiter after the prefix is needed here as well: with "/tmp" shared, "/tmp/a" is
    // refused and "/tmpx" is not.
    if (folder == shared ||
        (folder.starts_with(shared) && folder.size() > shared.size() &&
         PathDelimiters().find(folder[shared.size()]) != std::u16string_view::npos)) {
      return Reason(std::errc::permission_denied);
    }
  }
  return {};
}

// Climbs from the name to the first folder that exists, collecting what is missing, and only then
// makes folders. Something other than a folder in the way is thus found before any is made.
FileResult MemoryFileSystem::CreateFolders(const std::u16string& name,
                                           const FolderHook& before_each) {
  if (name.empty()) return Reason(std::errc::no_such_file_or_directory);
  if (HasNul(name)) return Reason(std::errc::invalid_argument);
  std::vector<std::u16string> missing;
  for (std::u16string dir = name; !dir.empty(); dir = ParentOf(dir)) {
    const std::u16string resolved = Resolve(dir);
    if (directories_.count(resolved)) break;
    if (files_.count(resolved) || specials_.count(resolved)) {
      return Reason(std::errc::not_a_directory);
    }
    // A link naming nothing: nothing may be made through it.
    if (aliases_.count(dir)) return Reason(std::errc::no_such_file_or_directory);
    missing.push_back(dir);
  }
  // The list was filled from the inside out, so it is walked backwards. With "/a" there, "/a/b/c"
  // collects "/a/b/c" and "/a/b" and then makes "/a/b" first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (before_each) {
      // The hook hears of a folder before it is made and can stop the call. Folders made in
      // earlier rounds stay, and a folder it was told of may still fail to be made.
      if (const FileResult told = before_each(*it); !told) return told;
    }
    if (Fails(Op::kCreateFolder, *it)) return Reason(std::errc::io_error);
    Record("make-folder", *it);
    directories_.insert(*it);
  }
  return {};
}

// Removes only a folder itself: a link with the name is refused as not being one. Refusals are not
// logged.
FileResult MemoryFileSystem::RemoveEmptyFolder(const std::u16string& name) {
  if (!directories_.count(name) || aliases_.count(name)) {
    return Reason(Taken(name) ? std::errc::not_a_directory : std::errc::no_such_file_or_directory);
  }
  // Direct children are enough, since one entry of any kind keeps the folder from being empty.
  const auto inside = [&name](const std::u16string& other) { return ParentOf(other) == name; };
  const bool empty = std::none_of(files_.begin(), files_.end(),
                                  [&](const auto& file) { return inside(file.first); }) &&
                     std::none_of(directories_.begin(), directories_.end(), inside) &&
                     std::none_of(specials_.begin(), specials_.end(), inside) &&
                     std::none_of(aliases_.begin(), aliases_.end(),
                                  [&](const auto& alias) { return inside(alias.first); });
  if (!empty) return Reason(std::errc::directory_not_empty);
  Record("remove-folder", name);
  directories_.erase(name);
  return {};
}

// Follows links, and gives the file a number if it has none yet. On failure facts is left as it
// was.
FileResult MemoryFileSystem::FactsOf(const std::u16string& name, ContentFacts* facts) {
  const std::u16string resolved = Resolve(name);
  const auto it = files_.find(resolved);
  if (it == files_.end()) {
    if (directories_.count(resolved)) return Reason(std::errc::is_a_directory);
    if (specials_.count(resolved)) return Reason(std::errc::invalid_argument);
    return Reason(std::errc::no_such_file_or_directory);
  }
  facts->size = it->second.size();
  facts->links = 1;
  const auto [known, added] = ids_.try_emplace(resolved, next_id_);
  if (added) ++next_id_;
  facts->id = FileId{volume_, 0, known->second};
  if (const auto id = ids_.find(resolved); id != ids_.end()) {
    // Counts the file names that share this number. After LinkFile both names have the same one,
    // so each of them tells 2 links.
    facts->links =
        static_cast<uint64_t>(std::count_if(ids_.begin(), ids_.end(), [&](const auto& other) {
          return other.second == id->second && files_.count(other.first) > 0;
        }));
  }
  return {};
}

// Only checks that both files exist and logs the call; contents are not compared, and a set
// failure leaves no log entry.
FileResult MemoryFileSystem::SettleUnchanged(const std::u16string& source,
                                             const std::u16string& target) {
  if (!files_.count(Resolve(source)) || !files_.count(Resolve(target))) {
    return Reason(std::errc::no_such_file_or_directory);
  }
  if (Fails(Op::kSettle, target)) return Reason(std::errc::permission_denied);
  Record("settle", source, target);
  return {};
}

// Moves nothing and only notes the pair, as "source target", for a test to look at. The source
// must exist under the name as given, while the target is not checked.
FileResult MemoryFileSystem::ReplaceAtRestart(const std::u16string& source,
                                              const std::u16string& target) {
  if (!restart_allowed_) return Reason(std::errc::permission_denied);
  if (!files_.count(source)) return Reason(std::errc::no_such_file_or_directory);
  restart_moves_.push_back(Utf16ToUtf8(source) + " " + Utf16ToUtf8(target));
  return {};
}

}  // namespace fp::test
