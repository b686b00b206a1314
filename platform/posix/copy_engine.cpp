// The POSIX copy engine's single copy and the start of its batches.

// The crash-safe copy of one file (FileSystem::CopyFile) and the start of a
// batch (FileSystem::BeginCopy); the parts they use are in copy_*.cpp beside it.

#include "platform/posix/copy_engine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"

namespace fp {

using posix::Errno;

namespace {

// Descriptors the table holds beyond the copies' own: the list, the
// journal, the report, the log and the folders the copies keep open.
constexpr size_t kDescriptorMargin = 64;

}  // namespace

CopyEngine::CopyEngine(const KernelFeatures& features, CopyRoutes* routes)
    : state_(std::make_unique<State>()) {
  state_->features = features;
  if (routes) state_->routes = routes;
  // Made before any thread starts (the real file system is made first of
  // the services), the table grows here once and never as the copies fill
  // it.
  posix::ReserveDescriptors(posix::CopyDescriptorBudget().MostHeld() + kDescriptorMargin);
}

CopyEngine::~CopyEngine() = default;

CopyReport CopyEngine::CopyFile(const std::u16string& source, const std::u16string& target) {
  return Copy(source, target, Naming::kReplace, Durability::kBeforeNamed);
}

CopyReport CopyEngine::CopyToNewFile(const std::u16string& source, const std::u16string& target) {
  return Copy(source, target, Naming::kNewName, Durability::kBeforeNamed);
}

CopyReport CopyEngine::StageCopy(const std::u16string& source, const std::u16string& stage,
                                 const std::u16string& like) {
  std::string like_name;
  if (!posix::ToNative(like, &like_name)) return {CopyOutcome::kTargetUnusable, Errno(EINVAL)};
  // Its content reaches the disk with the sync of its folder's file system
  // that must precede any use of it (SyncNames), together with every other
  // staged copy there.
  // A staged copy's name is a random one: rather than look for it first,
  // the step that names the copy refuses it if taken.
  CopyReport report =
      Copy(source, stage, Naming::kFreshName, Durability::kWithLaterSync, like_name);
  if (report.error == std::errc::file_exists) report.outcome = CopyOutcome::kTargetUnusable;
  return report;
}

namespace {

// A staged copy held by its descriptor until Place links it to its name.
class PosixUnnamedCopy final : public UnnamedCopy {
 public:
  PosixUnnamedCopy(CopyEngine::State& engine, UniqueFd out, const FileId& id)
      : engine_(engine), out_(std::move(out)), id_(id) {
    ++engine_.unnamed_held;
  }
  ~PosixUnnamedCopy() override {
    if (out_) --engine_.unnamed_held;
  }
  PosixUnnamedCopy(const PosixUnnamedCopy&) = delete;
  PosixUnnamedCopy& operator=(const PosixUnnamedCopy&) = delete;

  const FileId& Id() const override { return id_; }

  FileResult Place(const std::u16string& target) override {
    std::string name;
    if (!out_ || !posix::ToNative(target, &name)) return Errno(EINVAL);
    // Found by its whole name now, so the copy goes where that name leads
    // (a link never replaces what has the name).
    ++engine_.changes;
    if (const std::error_code linked =
            posix::LinkUnnamed(out_.Get(), AT_FDCWD, name.c_str(), &engine_.link_by_proc)) {
      return linked;
    }
    out_.Reset();
    --engine_.unnamed_held;
    return {};
  }

 private:
  CopyEngine::State& engine_;
  UniqueFd out_;
  FileId id_;
};

}  // namespace

CopyReport CopyEngine::StageUnnamed(const std::u16string& source, const std::u16string& beside,
                                    const std::u16string& like,
                                    std::unique_ptr<UnnamedCopy>* copy) {
  copy->reset();
  State& state = *state_;
  if (!state.features.tmpfile || !state.features.link_tmpfile) {
    return {CopyOutcome::kTargetUnusable, Errno(ENOSYS)};
  }
  if (state.unnamed_capacity == 0) state.unnamed_capacity = posix::CopyDescriptorBudget().unnamed;
  if (state.unnamed_held >= state.unnamed_capacity) {
    return {CopyOutcome::kTargetUnusable, Errno(EMFILE)};
  }
  std::string like_name;
  if (!posix::ToNative(like, &like_name)) return {CopyOutcome::kTargetUnusable, Errno(EINVAL)};
  const uint64_t before = state.changes;
  NoteChange();
  std::string source_name;
  const struct stat* source_st =
      posix::ToNative(source, &source_name) ? state.LookedUpAt(source_name, before) : nullptr;
  posix::Prepared p = posix::Prepare(source, beside, Naming::kFreshName, source_st);
  if (p.report.outcome != CopyOutcome::kPending) return p.report;
  TakeLike(like_name, before, &p.target);
  const std::shared_ptr<posix::Folder> folder = StageFolder(p.target.folder, before);
  if (!folder) return {CopyOutcome::kTargetUnusable, Errno()};
  UniqueFd out;
  const CopyReport written = posix::WriteUnnamed(state, p.source, p.target, *folder, &out);
  if (written.outcome != CopyOutcome::kPending) return written;
  struct stat st;
  if (::fstat(out.Get(), &st) != 0) return {CopyOutcome::kFailed, Errno()};
  *copy = std::make_unique<PosixUnnamedCopy>(
      state, std::move(out),
      FileId{static_cast<uint64_t>(st.st_dev), 0, static_cast<uint64_t>(st.st_ino)});
  return {CopyOutcome::kCopied, {}};
}

std::error_code CopyEngine::SyncFileSystemOf(int fd) {
  ++state_->routes->syncfs;
  return ::syncfs(fd) == 0 ? std::error_code() : Errno();
}

std::error_code CopyEngine::SyncChangesOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Errno();
  const auto synced = state_->synced_at.find(st.st_dev);
  if (synced != state_->synced_at.end() && synced->second == state_->changes) return {};
  const uint64_t changes = state_->changes;
  ++state_->routes->syncfs;
  if (::syncfs(fd) != 0) {
    // A kernel without the call: everything is synced instead.
    if (errno != ENOSYS) return Errno();
    ::sync();
  }
  state_->synced_at[st.st_dev] = changes;
  return {};
}

void CopyEngine::NoteChange() { ++state_->changes; }

void CopyEngine::NoteLookedUp(const std::string& name, const struct stat& st) {
  state_->NoteLookedUp(name, st);
}

CopyReport CopyEngine::Copy(const std::u16string& source, const std::u16string& target,
                            Naming naming, Durability durability, const std::string& like) {
  // A staged copy follows the look-ups of its job at once: what they found
  // is not looked up again.
  const uint64_t before = state_->changes;
  const bool staged_copy = durability == Durability::kWithLaterSync;
  NoteChange();
  std::string source_name;
  const struct stat* source_st = staged_copy && posix::ToNative(source, &source_name)
                                     ? state_->LookedUpAt(source_name, before)
                                     : nullptr;
  posix::Prepared p = posix::Prepare(source, target, naming, source_st);
  if (p.report.outcome != CopyOutcome::kPending) return p.report;
  TakeLike(like, staged_copy ? before : kNotLookedUp, &p.target);
  posix::Staged staged;
  staged.new_name = naming != Naming::kReplace;
  auto folder =
      staged_copy ? StageFolder(p.target.folder, before) : posix::OpenFolder(p.target.folder);
  if (!folder) return {CopyOutcome::kTargetUnusable, Errno()};
  CopyReport report = posix::WriteTemporary(*state_, p.source, p.target, folder, &staged);
  // The content reaches the disk before the name that exposes it.
  if (durability == Durability::kBeforeNamed && report.outcome == CopyOutcome::kPending &&
      ::fsync(staged.out.Get()) != 0) {
    report = {CopyOutcome::kFailed, Errno()};
  }
  if (report.outcome == CopyOutcome::kPending && staged.in_place) {
    return {CopyOutcome::kCopiedInPlace, {}};
  }
  if (report.outcome == CopyOutcome::kPending) {
    if (const std::error_code exposed = posix::Expose(*state_, staged)) {
      report = {CopyOutcome::kFailed, exposed};
    } else {
      report = {staged.in_place ? CopyOutcome::kCopiedInPlace : CopyOutcome::kCopied, {}};
    }
  }
  if (!report.ok()) posix::Discard(staged);
  return report;
}

void CopyEngine::TakeLike(const std::string& like, uint64_t looked_up_at, posix::Target* target) {
  if (like.empty()) return;
  // Only a regular file lends its attributes; anything else (or nothing)
  // leaves the new-target rule.
  struct stat st;
  const struct stat* known = state_->LookedUpAt(like, looked_up_at);
  if (known) {
    st = *known;
  } else if (::stat(like.c_str(), &st) != 0) {
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  target->like_name = like;
  target->like_st = st;
}

std::shared_ptr<posix::Folder> CopyEngine::StageFolder(const std::string& name,
                                                       uint64_t looked_up_at) {
  if (state_->stage_folder && state_->stage_folder_name == name) {
    // The folder may have been renamed and another made under its name
    // since: the copy goes where the name leads now (as the job's look-up
    // just found it, or as it is looked at here).
    struct stat st;
    const struct stat* known = state_->LookedUpAt(name, looked_up_at);
    if (known) {
      st = *known;
    } else if (::stat(name.c_str(), &st) != 0) {
      st = {};
    }
    if (st.st_dev == state_->stage_folder->device && st.st_ino == state_->stage_folder->inode &&
        S_ISDIR(st.st_mode)) {
      return state_->stage_folder;
    }
  }
  state_->stage_folder = posix::OpenFolder(name);
  state_->stage_folder_name = state_->stage_folder ? name : std::string();
  return state_->stage_folder;
}

void CopyEngine::WaitForTargetsInUse(InUseWait* wait) { state_->in_use = wait; }

void CopyEngine::ReportCopyProgress(CopyProgress* progress) { state_->progress = progress; }

std::unique_ptr<CopyBatch> CopyEngine::BeginCopy(CopyReportSink sink, IdenticalTargets identical) {
  return posix::MakeCopyBatch(*state_, std::move(sink), identical);
}

const std::shared_ptr<FilesBeingRead>& CopyEngine::Reading() const { return state_->reading; }

void FilesBeingRead::Add(dev_t device, ino_t inode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  files_.emplace(device, inode);
}

void FilesBeingRead::Remove(dev_t device, ino_t inode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = files_.find({device, inode});
  if (it != files_.end()) files_.erase(it);
}

bool FilesBeingRead::Has(dev_t device, ino_t inode) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return files_.count({device, inode}) > 0;
}

namespace posix {

namespace {

// The most copies a batch keeps waiting, and the most unnamed copies held:
// bounds on the memory they take (a few hundred bytes each).
constexpr size_t kMostWaiting = 2048;
constexpr size_t kMostUnnamed = 8192;

}  // namespace

DescriptorBudget CopyDescriptorBudget() {
  DescriptorBudget budget;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return budget;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur <= 2 * kDescriptorMargin) return budget;
  const rlim_t usable = limit.rlim_cur - kDescriptorMargin;
  budget.batch = static_cast<size_t>(std::min<rlim_t>(usable / 4, kMostWaiting));
  budget.unnamed = static_cast<size_t>(std::min<rlim_t>(usable / 2, kMostUnnamed));
  return budget;
}

void ReserveDescriptors(size_t count) {
  struct rlimit limit;
  if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == 0) return;
  // A descriptor numbered one less than count, made and closed at once,
  // leaves a table that holds count.
  const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur) - 1;
  const UniqueFd any(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!any) return;
  const UniqueFd high(::fcntl(any.Get(), F_DUPFD_CLOEXEC, static_cast<int>(highest)));
}

}  // namespace posix
}  // namespace fp
