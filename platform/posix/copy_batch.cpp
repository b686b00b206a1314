// The POSIX copy batch behind FileSystem::BeginCopy.

// The batch: copies staged one after another and given their names together
// after one sync per file system, with a job that reads or writes what a
// waiting job writes held back until those are committed.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/posix/calls.h"
#include "platform/posix/copy_engine_internal.h"

namespace fp::posix {
namespace {

// Identifies the file a job writes, so a later job that reads or writes it
// waits for the batch: an existing file by device and inode, a new one by
// its folder's device and inode and its name there. Kept as a hash, so a waiting job costs a few
// bytes: two files that share a hash only make a batch commit early, which is always safe.
using FileKey = uint64_t;

FileKey Key(dev_t device, ino_t inode, std::string_view leaf = {}) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a over the parts
  const auto mix = [&h](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
  };
  mix(&device, sizeof device);
  mix(&inode, sizeof inode);
  mix(leaf.data(), leaf.size());
  return h;
}

// A sync of file systems, which may run on a thread of its own while the
// next copies are written, and then the naming of the copies it put on disk
// for as long as they are new names for unnamed temporaries (most are): that
// kernel work, too, is done beside the next copies. It stops at the first
// copy it cannot name, or whose sync failed; the batch names the rest. It
// only calls syncfs and linkat on descriptors that stay open until it is
// over, so it shares nothing else with the batch.
struct SyncRun {
  struct NewName {
    int out;  // the unnamed temporary
    dev_t device;
    int folder;
    std::string leaf;
  };
  std::vector<std::pair<dev_t, int>> files;  // one open file per file system
  std::map<dev_t, std::error_code> results;  // by file system, once over
  std::map<dev_t, UniqueFd> names;           // the descriptors of touched_ it syncs
  std::vector<NewName> new_names;            // in job order
  size_t named = 0;                          // how many of them have their name
  bool link_by_proc = false;                 // see LinkUnnamed
  std::thread thread;
  bool begun = false;

  void Run() {
    for (const auto& [device, fd] : files) {
      results[device] = ::syncfs(fd) == 0 ? std::error_code() : Errno();
    }
    for (const NewName& copy : new_names) {
      if (results[copy.device] ||
          LinkUnnamed(copy.out, copy.folder, copy.leaf.c_str(), &link_by_proc)) {
        break;
      }
      ++named;
    }
  }
};

class PosixCopyBatch final : public CopyBatch {
 public:
  PosixCopyBatch(CopyEngine::State& engine, CopyReportSink sink, IdenticalTargets identical)
      : engine_(engine), sink_(std::move(sink)), identical_(identical) {
    capacity_ = CopyDescriptorBudget().batch;
    // Reserved once, so growing never holds two copies of the list: the
    // copies being written, those being synced, and those of the commit
    // before, whose names wait for that sync.
    pending_.reserve(3 * capacity_);
    keys_.reserve(capacity_);
    syncing_keys_.reserve(capacity_);
    sync_.new_names.reserve(capacity_);
  }

  ~PosixCopyBatch() override {
    // The sync under way reads the waiting copies' descriptors. The copies
    // its thread named have taken their targets' places, as those named by
    // an earlier commit have; the others are dropped.
    if (sync_.thread.joinable()) sync_.thread.join();
    size_t named = sync_.begun ? sync_.named : 0;
    for (auto& job : pending_) {
      job.unsynced = false;
      if (job.report.outcome != CopyOutcome::kPending) continue;
      if (job.syncing && named > 0) {
        --named;
        job.report = {CopyOutcome::kCopied, {}};
      } else {
        Discard(job);
        job.report = {CopyOutcome::kFailed, std::make_error_code(std::errc::operation_canceled)};
      }
    }
    try {
      Settle();
    } catch (...) {
      // A destructor never throws; the reports are lost.
    }
  }

  void Add(const std::u16string& source, const std::u16string& target) override {
    ++engine_.changes;
    Prepared p = Prepare(source, target);
    std::shared_ptr<Folder> folder;
    FileKey key;
    Open(p, &folder, &key);
    if ((!keys_.empty() || !syncing_keys_.empty()) && WaitsForPending(p, key)) {
      // This job reads or writes what a waiting job writes: the waiting
      // jobs come first, then this one is looked at afresh.
      Commit();
      p = Prepare(source, target);
      Open(p, &folder, &key);
    }
    // Compared only now, so a target or source a waiting job writes is
    // seen as the copy would see it; what it compares with is the source
    // it would copy from.
    if (identical_ == IdenticalTargets::kKeep && KeepIdentical(p, compare_)) {
      Staged kept;
      kept.report = {CopyOutcome::kUnchanged, {}};
      if (pending_.size() >= 3 * capacity_) Commit();
      if (pending_.empty()) {
        Report(kept.report);
      } else {
        pending_.push_back(std::move(kept));
      }
      return;
    }
    // Bounds the descriptors held, and the jobs that wait to be reported.
    if (staged_ >= capacity_) {
      // The full batch is synced while the next one is written.
      FinishSync();
      BeginSync(SyncOn::kOwnThread);
      Settle();
    }
    if (pending_.size() >= 3 * capacity_) Commit();
    Staged staged = Write(p, folder);
    if (OutOfRoom(staged.report) && (staged_ > 0 || sync_.begun)) {
      // The waiting copies hold space that their commit gives back (the old
      // targets they replace), and descriptors (a limit the process was
      // started with may be smaller than a batch needs): a job that fits
      // alone gets its chance.
      Discard(staged);
      staged = Staged();
      Commit();
      p = Prepare(source, target);
      Open(p, &folder, &key);
      staged = Write(p, folder);
    }
    if (staged.report.outcome == CopyOutcome::kPending && staged.in_place) {
      // Written already; reported once its file system is synced.
      staged.report = {CopyOutcome::kCopiedInPlace, {}};
      staged.unsynced = true;
      Touch(staged);
      staged.out.Reset();
      staged.folder.reset();
    } else if (staged.report.outcome == CopyOutcome::kPending) {
      keys_.insert(key);
      ++staged_;
    } else {
      Discard(staged);
      staged.folder.reset();
    }
    if (pending_.empty() && staged.report.outcome != CopyOutcome::kPending && !staged.unsynced) {
      Report(staged.report);
    } else {
      pending_.push_back(std::move(staged));
    }
  }

  void Commit() override {
    ++engine_.changes;
    // One sync per file system puts every waiting copy on disk before any
    // of them is given a name, and with it the names given at the last
    // commit (and the copies written in place since). A sync already under
    // way is waited for and its copies named first: the copies written
    // since need a sync of their own, which covers those names too.
    FinishSync();
    BeginSync(SyncOn::kThisThread);
    FinishSync();
    Settle();
  }

  FileResult Finish() override {
    Commit();
    // The names given since the last sync go on disk now; a job whose name
    // may not have reached the disk is not reported as done. (A failed sync
    // may have dropped what it could not write: syncing again proves
    // nothing.)
    BeginSync(SyncOn::kThisThread);
    FinishSync();
    Settle();
    return sync_failure_;
  }

 private:
  // Writes a prepared job's copy: into a temporary, or in place once the
  // jobs before it have taken effect.
  Staged Write(Prepared& p, const std::shared_ptr<Folder>& folder) {
    Staged staged;
    staged.report = p.report;
    if (p.report.outcome == CopyOutcome::kPending) {
      staged.report =
          WriteTemporary(engine_, p.source, p.target, folder, &staged, [this] { Commit(); });
    }
    return staged;
  }

  // Whether a job failed for want of what the waiting copies hold: space
  // or descriptors.
  static bool OutOfRoom(const CopyReport& report) {
    if (report.outcome != CopyOutcome::kFailed) return false;
    const int error = report.error.value();
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE;
  }

  // Begins the sync of every file system that holds a waiting copy or a
  // name given since the last sync: on a thread of its own where asked
  // (the caller goes on writing copies meanwhile), else here and now. The
  // copies and names it covers are marked, so that FinishSync settles those
  // only: anything written meanwhile waits for the next sync.
  enum class SyncOn { kThisThread, kOwnThread };
  void BeginSync(SyncOn where) {
    bool new_names = engine_.features.link_tmpfile;
    for (auto& job : pending_) {
      if (job.report.outcome != CopyOutcome::kPending && !job.unsynced) continue;
      job.syncing = true;
      if (job.report.outcome != CopyOutcome::kPending) continue;
      if (!sync_.results.count(job.device)) {
        sync_.results[job.device] = {};
        sync_.files.emplace_back(job.device, job.out.Get());
      }
      new_names = new_names && job.temp_leaf.empty() && !job.exists && !job.in_place;
      if (new_names) {
        sync_.new_names.push_back({job.out.Get(), job.device, job.folder->fd.Get(), job.leaf});
      }
    }
    sync_.link_by_proc = engine_.link_by_proc;
    for (auto& [device, fd] : touched_) {
      if (sync_.results.count(device)) continue;
      sync_.results[device] = {};
      sync_.files.emplace_back(device, fd.Get());
    }
    sync_.names = std::move(touched_);
    touched_.clear();
    sync_.results.clear();
    engine_.routes->syncfs += sync_.files.size();
    // The keys of the copies being synced still hold back a job that
    // touches them, until the copies have their names.
    syncing_keys_.clear();
    std::swap(keys_, syncing_keys_);
    folders_.clear();
    staged_ = 0;
    sync_.begun = true;
    if (where == SyncOn::kOwnThread && !sync_.files.empty()) {
      try {
        sync_.thread = std::thread([this] { sync_.Run(); });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: the sync runs here.
      }
    }
    sync_.Run();
  }

  // Waits for the sync begun last, settles the names it covered and gives
  // the copies it put on disk their names, in job order (where its thread
  // has not). Those names wait for the next sync.
  void FinishSync() {
    if (!sync_.begun) return;
    if (sync_.thread.joinable()) sync_.thread.join();
    for (const auto& [device, fd] : sync_.files) {
      const std::error_code& error = sync_.results[device];
      if (error && !sync_failure_) sync_failure_ = error;
    }
    engine_.link_by_proc = sync_.link_by_proc;
    for (auto& job : pending_) {
      if (job.unsynced && job.syncing) SettleSynced(job, sync_.results[job.device]);
    }
    size_t named = sync_.named;
    for (auto& job : pending_) {
      if (job.report.outcome != CopyOutcome::kPending || !job.syncing) continue;
      job.syncing = false;
      std::error_code error = sync_.results[job.device];
      if (named > 0) {
        --named;  // the sync's own thread gave it its name
      } else if (!error) {
        error = Expose(engine_, job);
      }
      if (error) {
        Discard(job);
        job.report = {CopyOutcome::kFailed, error};
      } else {
        // Reported once the name (or the write in place) is on disk too.
        job.report = {job.in_place ? CopyOutcome::kCopiedInPlace : CopyOutcome::kCopied, {}};
        job.unsynced = true;
        Touch(job);
      }
      job.out.Reset();
      job.folder.reset();
    }
    syncing_keys_.clear();
    sync_.files.clear();
    sync_.results.clear();
    sync_.names.clear();
    sync_.new_names.clear();
    sync_.named = 0;
    sync_.begun = false;
  }

  // A job whose copy is named (or written in place) learns whether its
  // file system's sync put it on disk: if not, it is not known to be there.
  static void SettleSynced(Staged& job, const std::error_code& sync) {
    job.unsynced = false;
    job.syncing = false;
    if (sync) job.report = {CopyOutcome::kFailed, sync};
  }

  // Opens the target's folder and finds the key of the file the job writes.
  void Open(Prepared& p, std::shared_ptr<Folder>* folder, FileKey* key) {
    folder->reset();
    if (p.report.outcome != CopyOutcome::kPending) return;
    *folder = CachedFolder(p.target.folder, &p.report);
    if (*folder) *key = KeyOf(p.target, **folder);
  }

  bool WaitsForPending(const Prepared& p, const FileKey& key) const {
    if (p.report.outcome == CopyOutcome::kPending) {
      return Writes(key) || Writes(Key(p.source.st.st_dev, p.source.st.st_ino));
    }
    if (!p.may_wait_for_new_file) return false;
    if (p.report.outcome == CopyOutcome::kTargetUnusable) return true;  // a rare dangling link
    // A source that is a link to a new file a waiting job makes names
    // nothing yet: the file it leads to is the one to look for.
    const std::string source = FinalName(p.source_name);
    struct stat st;
    return ::stat(FolderOf(source).c_str(), &st) == 0 &&
           Writes(Key(st.st_dev, st.st_ino, LeafOf(source)));
  }

  std::shared_ptr<Folder> CachedFolder(const std::string& name, CopyReport* report) {
    const auto it = folders_.find(name);
    if (it != folders_.end()) {
      // The folder may have been renamed and another made under its name
      // since: the copy goes where the name leads now.
      struct stat st;
      if (::stat(name.c_str(), &st) == 0 && st.st_dev == it->second->device &&
          st.st_ino == it->second->inode) {
        return it->second;
      }
      folders_.erase(it);
    }
    auto folder = OpenFolder(name);
    if (!folder) {
      *report = {CopyOutcome::kTargetUnusable, Errno()};
      return nullptr;
    }
    // Most lists write into few folders; the cache lives until the commit.
    if (folders_.size() < 64) folders_[name] = folder;
    return folder;
  }

  static FileKey KeyOf(const Target& target, const Folder& folder) {
    if (target.exists) return Key(target.st.st_dev, target.st.st_ino);
    return Key(folder.device, folder.inode, target.leaf);
  }

  bool Writes(const FileKey& key) const {
    return keys_.count(key) > 0 || syncing_keys_.count(key) > 0;
  }

  // Remembers a file system this batch changed, for the next sync.
  void Touch(const Staged& job) {
    if (touched_.count(job.device)) return;
    UniqueFd fd(::fcntl(job.out.Get(), F_DUPFD_CLOEXEC, 3));
    if (fd) touched_.emplace(job.device, std::move(fd));
  }

  void Report(const CopyReport& report) {
    if (sink_) sink_(settled_, report);
    ++settled_;
  }

  // Reports the settled jobs at the front, in job order.
  void Settle() {
    size_t done = 0;
    while (done < pending_.size() && pending_[done].report.outcome != CopyOutcome::kPending &&
           !pending_[done].unsynced) {
      Report(pending_[done++].report);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  }

  CopyEngine::State& engine_;
  CopyReportSink sink_;
  IdenticalTargets identical_;
  CompareBuffers compare_;
  std::vector<Staged> pending_;
  std::unordered_set<FileKey> keys_;          // what the copies being written write
  std::unordered_set<FileKey> syncing_keys_;  // what the copies being synced write
  std::map<std::string, std::shared_ptr<Folder>> folders_;
  std::map<dev_t, UniqueFd> touched_;
  SyncRun sync_;
  size_t capacity_ = 16;
  size_t staged_ = 0;  // jobs of pending_ that hold a temporary not yet being synced
  size_t settled_ = 0;
  std::error_code sync_failure_;  // the batch's first
};

}  // namespace

std::unique_ptr<CopyBatch> MakeCopyBatch(CopyEngine::State& engine, CopyReportSink sink,
                                         IdenticalTargets identical) {
  return std::make_unique<PosixCopyBatch>(engine, std::move(sink), identical);
}

}  // namespace fp::posix
