// The Win32 copy batch: many copies written, flushed and named together.

// The Win32 batch: copies written into their temporaries one after another,
// put on disk together, then given their names in job order, with a job
// that reads or writes what a waiting job writes held back until those are
// committed.

#include "platform/win32/copy_batch.h"

#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/win32/copy_context.h"
#include "platform/win32/copy_steps.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/prelude.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide_text.h"

namespace fp::win32 {
namespace {

// Identifies the file a job writes, so a later job that reads or writes it
// waits for the batch: by its final name (links resolved), in capitals as
// the file system compares names; a new file by its folder's final name and
// its own. A name, not the file's identity: a rename replaces the name, so
// another hard link of an old target keeps the old content and does not
// wait. (Asking each file's identity would cost more than its copy under
// Wine.) Kept as a hash: two files that share one only make a batch commit
// early, which is always safe.
using FileKey = uint64_t;

class KeyHash {
 public:
  explicit KeyHash(char tag) { Mix(&tag, 1); }
  void Mix(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211ULL;
  }
  FileKey Get() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ULL;  // FNV-1a
};

FileKey NameKey(std::u16string name) {
  CharUpperBuffW(W(name), static_cast<DWORD>(name.size()));
  KeyHash hash('n');
  hash.Mix(name.data(), name.size() * sizeof(char16_t));
  return hash.Get();
}

// A file that is not there yet, by its folder's final name and its own.
FileKey NewFileKey(CopyContext& context, const std::u16string& system_name) {
  const size_t leaf = system_name.find_last_of(u'\\') + 1;
  return NameKey(context.FinalFolder(system_name.substr(0, leaf)) + system_name.substr(leaf));
}

FileKey TargetKey(CopyContext& context, const PreparedCopy& prepared) {
  // An existing target's name is its final one already.
  return prepared.target.exists ? NameKey(prepared.target.name)
                                : NewFileKey(context, prepared.target.name);
}

FileKey SourceKey(const PreparedCopy& prepared) {
  std::error_code error;
  std::u16string name = FinalName(prepared.in.Get(), error);
  if (name.empty()) return NameKey(prepared.source);
  return NameKey(std::move(name));
}

// ERROR_DISK_QUOTA_EXCEEDED, which not every SDK names: the user's quota
// of the volume is spent.
constexpr int kDiskQuotaExceeded = 1295;

bool NoSpace(const CopyReport& report) {
  if (report.outcome != CopyOutcome::kFailed) return false;
  const int code = report.error.value();
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
}

// An exposed copy opened again by its name, for the flush that puts its
// name on disk, where the rename left no handle of ours.
UniqueHandle OpenToFlush(const std::u16string& name) {
  return UniqueHandle(CreateFileW(W(name), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Job {
  StagedCopy copy;
  bool unsynced = false;  // named; reported once a flush covers the name
};

class Win32CopyBatch final : public CopyBatch {
 public:
  Win32CopyBatch(const FileSystem& files, CopyReportSink sink)
      : files_(files), sink_(std::move(sink)), context_(Closing::kInBackground) {
    context_.ReportCopyProgress(files_.CopyProgressReceiver());
    jobs_.reserve(kMaxPending);
  }

  ~Win32CopyBatch() override {
    for (auto& job : jobs_) {
      job.unsynced = false;
      if (job.copy.report.outcome == CopyOutcome::kPending) {
        Discard(&job.copy.temp);
        job.copy.report = {CopyOutcome::kFailed,
                           std::make_error_code(std::errc::operation_canceled)};
      }
    }
    try {
      Settle();
    } catch (...) {
      // A destructor never throws; the reports are lost.
    }
  }

  void Add(const std::u16string& source, const std::u16string& target) override {
    PreparedCopy prepared = Prepare(context_, source, target, Naming::kReplace);
    if (staged_ > 0 && WaitsForPending(prepared)) {
      // This job reads or writes what a waiting job writes: the waiting
      // jobs come first (with nothing of this job open), then this one is
      // looked at afresh.
      prepared = PreparedCopy();
      Commit();
      prepared = Prepare(context_, source, target, Naming::kReplace);
    }
    const FileKey key = TargetKey(context_, prepared);
    const ULONGLONG size = prepared.from.size;
    // Bounds the handles and the disk space the waiting copies hold, and
    // the jobs that wait to be reported.
    if (!jobs_.empty() && (staged_ >= kMaxPending || jobs_.size() >= 2 * kMaxPending ||
                           staged_bytes_ + size > kMaxPendingBytes)) {
      Commit();
    }
    StagedCopy staged = Write(context_, std::move(prepared), Wait(), [this] { Commit(); });
    if (NoSpace(staged.report) && staged_ > 0) {
      // The waiting copies hold space that their commit gives back (the old
      // targets they replace): a job that fits alone gets its chance.
      Commit();
      staged = Write(context_, Prepare(context_, source, target, Naming::kReplace), Wait(), {});
    }
    if (staged.report.outcome == CopyOutcome::kPending) {
      keys_.insert(key);
      ++staged_;
      staged_bytes_ += size;
    }
    if (jobs_.empty() && staged.report.outcome != CopyOutcome::kPending) {
      Report(staged.report);
    } else {
      jobs_.push_back({std::move(staged)});
    }
  }

  void Commit() override {
    if (jobs_.empty()) return;
    // The sources are closed before anything is renamed over them.
    context_.Closer().Drain();
    const std::vector<std::error_code> flushed = PutContentOnDisk();
    // The renames, in job order. On NTFS each is only logged; one flush
    // after the last of them writes the log out with all of them. Other
    // file systems write each rename through.
    std::map<Volume*, UniqueHandle> renamed_last;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      StagedCopy& copy = jobs_[i].copy;
      if (copy.report.outcome != CopyOutcome::kPending) continue;
      if (flushed[i]) {
        // Not known to be on disk: never shown under the target's name.
        Discard(&copy.temp);
        copy.report = {CopyOutcome::kFailed, flushed[i]};
        continue;
      }
      const bool journaled = copy.volume->journaled;
      copy.report = Expose(copy, Wait(), journaled ? 0 : MOVEFILE_WRITE_THROUGH);
      UniqueHandle named = std::move(copy.temp.handle);
      if (copy.report.outcome == CopyOutcome::kCopied && journaled) {
        jobs_[i].unsynced = true;
        if (!named) named = OpenToFlush(copy.target.name);
        if (named) std::swap(named, renamed_last[copy.volume]);
      }
      context_.Closer().Close(std::move(named));
    }
    std::map<Volume*, std::error_code> names;
    for (auto& [volume, handle] : renamed_last) {
      if (!FlushFileBuffers(handle.Get())) names[volume] = NoteSyncFailure(LastError());
      context_.Closer().Close(std::move(handle));
    }
    for (auto& job : jobs_) {
      if (!job.unsynced) continue;
      job.unsynced = false;
      // Named, but the name is not known to be on disk.
      if (const auto failed = names.find(job.copy.volume); failed != names.end()) {
        job.copy.report = {CopyOutcome::kFailed, failed->second};
      }
    }
    // Nothing of ours stays open on a file a later job opens.
    context_.Closer().Drain();
    keys_.clear();
    staged_ = 0;
    staged_bytes_ = 0;
    Settle();
  }

  FileResult Finish() override {
    Commit();
    context_.Closer().Join();
    return sync_failure_;
  }

 private:
  // Bounds the waiting copies: the handles they hold open, the memory of
  // their names, and the disk space and dirty cache of their content.
  static constexpr size_t kMaxPending = 512;
  static constexpr ULONGLONG kMaxPendingBytes = 256ULL << 20;

  InUseWait* Wait() const { return files_.TargetsInUseWait(); }

  // Puts every waiting copy's content on disk, with the cheapest means the
  // process has: one flush of each volume where it may open the volume,
  // else the temporaries' own flushes, issued together. Gives each job's
  // result, by job.
  std::vector<std::error_code> PutContentOnDisk() {
    std::map<Volume*, std::vector<size_t>> by_volume;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      if (jobs_[i].copy.report.outcome == CopyOutcome::kPending) {
        by_volume[jobs_[i].copy.volume].push_back(i);
      }
    }
    std::vector<std::error_code> flushed(jobs_.size());
    std::vector<HANDLE> handles;
    std::vector<size_t> owners;
    for (auto& [volume, indexes] : by_volume) {
      if (volume->handle) {
        if (FlushFileBuffers(volume->handle.Get())) continue;
        // Refused (a system that flushes no volume) or failed: each file
        // is flushed by itself, now and for the rest of the run, and shows
        // what of it is on disk.
        volume->handle.Reset();
      }
      for (const size_t i : indexes) {
        handles.push_back(jobs_[i].copy.temp.handle.Get());
        owners.push_back(i);
      }
    }
    const std::vector<std::error_code> results = FlushTogether(handles);
    for (size_t k = 0; k < results.size(); ++k) {
      if (results[k]) flushed[owners[k]] = NoteSyncFailure(results[k]);
    }
    return flushed;
  }

  bool WaitsForPending(const PreparedCopy& prepared) {
    if (prepared.report.outcome == CopyOutcome::kPending) {
      return Writes(TargetKey(context_, prepared)) || Writes(SourceKey(prepared));
    }
    // A source that a waiting job is about to create, by its name or
    // through a link that names nothing yet (whose name is there): such a
    // link is rare, so the waiting jobs simply come first.
    return prepared.report.outcome == CopyOutcome::kSourceUnusable && !prepared.source.empty() &&
           prepared.report.error == std::errc::no_such_file_or_directory &&
           (Writes(NewFileKey(context_, prepared.source)) ||
            GetFileAttributesW(W(prepared.source)) != INVALID_FILE_ATTRIBUTES);
  }

  bool Writes(FileKey key) const { return keys_.count(key) > 0; }

  std::error_code NoteSyncFailure(const std::error_code& error) {
    if (!sync_failure_) sync_failure_ = error;
    return error;
  }

  void Report(const CopyReport& report) {
    if (sink_) sink_(settled_, report);
    ++settled_;
  }

  // Reports the settled jobs at the front, in job order.
  void Settle() {
    size_t done = 0;
    while (done < jobs_.size() && jobs_[done].copy.report.outcome != CopyOutcome::kPending &&
           !jobs_[done].unsynced) {
      Report(jobs_[done++].copy.report);
    }
    jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(done));
  }

  const FileSystem& files_;
  CopyReportSink sink_;
  CopyContext context_;
  std::vector<Job> jobs_;
  std::unordered_set<FileKey> keys_;
  size_t staged_ = 0;  // jobs that hold a temporary
  ULONGLONG staged_bytes_ = 0;
  size_t settled_ = 0;
  std::error_code sync_failure_;  // the batch's first
};

}  // namespace

std::unique_ptr<CopyBatch> BeginCopy(const FileSystem& files, CopyReportSink sink) {
  return std::make_unique<Win32CopyBatch>(files, std::move(sink));
}

}  // namespace fp::win32
