// What the file service's contract gives alike on every system.

#include "platform/file_system.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fp {

FileResult FileSystem::SizeOf(const std::u16string& /*name*/, uint64_t* size) {
  *size = 0;
  return std::make_error_code(std::errc::function_not_supported);
}

namespace {

class OneByOne final : public CopyBatch {
 public:
  OneByOne(FileSystem& files, CopyReportSink sink) : files_(files), sink_(std::move(sink)) {}
  ~OneByOne() override {
    try {
      for (size_t i = 0; i < jobs_.size(); ++i) {
        Report({CopyOutcome::kFailed, std::make_error_code(std::errc::operation_canceled)});
      }
    } catch (...) {
      // A destructor never throws; the reports are lost.
    }
  }
  void Add(const std::u16string& source, const std::u16string& target) override {
    jobs_.emplace_back(source, target);
    if (jobs_.size() >= kMaxPending) Commit();
  }
  void Commit() override {
    for (const auto& [source, target] : jobs_) Report(files_.CopyFile(source, target));
    jobs_.clear();
  }
  FileResult Finish() override {
    Commit();
    return {};
  }

 private:
  // Bounds the names held.
  static constexpr size_t kMaxPending = 256;

  void Report(const CopyReport& report) {
    if (sink_) sink_(settled_, report);
    ++settled_;
  }

  FileSystem& files_;
  CopyReportSink sink_;
  std::vector<std::pair<std::u16string, std::u16string>> jobs_;
  size_t settled_ = 0;
};

}  // namespace

std::unique_ptr<CopyBatch> CopyOneByOne(FileSystem& files, CopyReportSink sink) {
  return std::make_unique<OneByOne>(files, std::move(sink));
}

FileResult FileSystem::DeleteFileIfSame(const std::u16string& name, const FileId& id) {
  FileId now;
  if (const FileResult known = IdentityOf(name, &now); !known) return known;
  if (now.high != id.high || now.low != id.low) {
    return std::make_error_code(std::errc::file_exists);
  }
  return DeleteFile(name);
}

FileKind FileSystem::KindOf(const std::u16string& name) {
  std::error_code ignored;
  return KindOf(name, ignored);
}

std::unique_ptr<ReadableFile> FileSystem::OpenRead(const std::u16string& name) {
  std::error_code ignored;
  return OpenRead(name, ignored);
}

std::unique_ptr<WritableFile> FileSystem::CreateWrite(const std::u16string& name) {
  std::error_code ignored;
  return CreateWrite(name, ignored);
}

std::unique_ptr<WritableFile> FileSystem::OpenAppend(const std::u16string& name) {
  std::error_code ignored;
  return OpenAppend(name, ignored);
}

namespace {

// Fills buffer from file as far as it goes; *got is less than size only at
// the end of the file. False on a read error.
bool ReadChunk(ReadableFile& file, char* buffer, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    size_t read = 0;
    if (!file.Read(buffer + *got, size - *got, &read)) return false;
    if (read == 0) break;
    *got += read;
  }
  return true;
}

// Whether a and b, open from their start, hold the same size bytes: read
// side by side in chunks, never whole. kUnchanged or kPending.
CopyReport CompareFiles(ReadableFile& a, ReadableFile& b, uint64_t size) {
  const CopyReport kCopy{CopyOutcome::kPending, {}};
  // Large enough that a read costs little next to its data, small enough
  // that a file of any size is compared in a fixed amount of memory. A small
  // file gets buffers its size: fresh memory the size of the chunk, twice a
  // job, cost more than the comparison.
  constexpr uint64_t kMostChunk = uint64_t{256} * 1024;
  const auto chunk = static_cast<size_t>(std::min(kMostChunk, std::max<uint64_t>(size, 1)));
  std::vector<char> left(chunk);
  std::vector<char> right(chunk);
  // The sizes are equal, so reading stops there: a file that grows while it
  // is read is changing under any copy of it alike.
  for (uint64_t rest = size; rest > 0;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(chunk, rest));
    size_t got_left = 0;
    size_t got_right = 0;
    if (!ReadChunk(a, left.data(), want, &got_left) ||
        !ReadChunk(b, right.data(), want, &got_right) || got_left != want || got_right != want ||
        !std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(want),
                    right.begin())) {
      return kCopy;
    }
    rest -= want;
  }
  return {CopyOutcome::kUnchanged, {}};
}

// A batch that leaves identical targets alone and hands every other job to
// the file system's own batch, reporting all jobs in job order.
class KeepingIdentical final : public CopyBatch {
 public:
  KeepingIdentical(FileSystem& files, CopyReportSink sink) : files_(files), sink_(std::move(sink)) {
    inner_ = files_.BeginCopy([this](size_t, const CopyReport& report) { Settle(report); });
  }
  ~KeepingIdentical() override {
    try {
      inner_.reset();  // reports its pending jobs as cancelled
      Flush();
    } catch (...) {
      // A destructor never throws; the reports are lost.
    }
  }
  KeepingIdentical(const KeepingIdentical&) = delete;
  KeepingIdentical& operator=(const KeepingIdentical&) = delete;

  void Add(const std::u16string& source, const std::u16string& target) override {
    std::u16string resolved_target;
    const bool target_known = files_.ResolveTarget(target, &resolved_target).ok();
    // The target by its facts alone, so one of another size is never
    // opened; the source opened, as a comparison reads it, unless there is
    // nothing to compare it with: no target, and no pending job makes one.
    Examined to = target_known ? LookAt(resolved_target) : Examined();
    const bool target_pending = target_known && PendingName(resolved_target);
    if (!to.ok && !target_pending) {
      AddToInner(source, target, target_known ? &resolved_target : nullptr, std::nullopt);
      return;
    }
    Examined from = Open(source);
    // A pending job writing what this one reads or writes goes first, so
    // the comparison sees what the copy would.
    // A source that exists is found by its identity; one that does not may
    // be what a pending job makes.
    if (target_pending || (to.ok && PendingId(to.facts.id)) ||
        (from.ok ? PendingId(from.facts.id) : PendingSource(source))) {
      // Nothing of this batch's is held open while its copies take their
      // places.
      to = Examined();
      from = Examined();
      Commit();
      to = target_known ? LookAt(resolved_target) : Examined();
      from = Open(source);
    }
    const bool target_examined = to.ok;
    const FileId target_id = to.facts.id;
    if (from.ok && to.ok && Compare(source, from, resolved_target, to) == CopyOutcome::kUnchanged) {
      from = Examined();
      to = Examined();
      if (files_.SettleUnchanged(source, target)) {
        entries_.push_back(
            {false, true, {CopyOutcome::kUnchanged, {}}, std::nullopt, std::nullopt});
        Flush();
        return;
      }
    }
    from = Examined();
    to = Examined();
    AddToInner(source, target, target_known ? &resolved_target : nullptr,
               target_examined ? std::optional<FileId>(target_id) : std::nullopt);
  }

  void Commit() override {
    inner_->Commit();
    pending_names_.clear();
    pending_ids_.clear();
  }

  FileResult Finish() override {
    const FileResult finished = inner_->Finish();
    pending_names_.clear();
    pending_ids_.clear();
    Flush();
    return finished;
  }

 private:
  struct Entry {
    bool inner;    // handed to the file system's batch...
    bool settled;  // ...and reported by it
    CopyReport report;
    // While it is pending: what it writes, as Pending looks it up.
    std::optional<size_t> name;
    std::optional<FileId> id;
  };
  // Hands a job to the file system's batch, remembering what it writes
  // (resolved: the target as ResolveTarget gives it, when it does; id: the
  // file there, when one is) while it is pending.
  void AddToInner(const std::u16string& source, const std::u16string& target,
                  const std::u16string* resolved, const std::optional<FileId>& id) {
    Entry entry{true, false, {}, std::nullopt, std::nullopt};
    if (resolved) {
      entry.name = NameKey(*resolved);
      pending_names_.insert(*entry.name);
      if (id) {
        pending_ids_.insert(IdKey(*id));
        entry.id = id;
      }
    }
    entries_.push_back(entry);
    inner_->Add(source, target);
  }

  // A job's file as the comparison needs it: its facts and, where it was
  // opened for them, the open file, so a comparison reads what was looked
  // at and opens nothing twice.
  struct Examined {
    bool ok = false;
    ContentFacts facts;
    std::unique_ptr<ReadableFile> file;
  };
  Examined LookAt(const std::u16string& name) {
    Examined examined;
    examined.ok = files_.FactsOf(name, &examined.facts).ok();
    return examined;
  }
  Examined Open(const std::u16string& name) {
    Examined examined;
    std::error_code error;
    examined.file = files_.OpenRead(name, error);
    if (examined.file && examined.file->Facts(&examined.facts)) {
      examined.ok = true;
      return examined;
    }
    examined.file.reset();
    // What is missing has no facts either; one that may not be read may
    // still be looked at.
    if (error != std::errc::no_such_file_or_directory) {
      examined.ok = files_.FactsOf(name, &examined.facts).ok();
    }
    return examined;
  }
  // CompareContent on the files examined, opening only one that was not.
  CopyOutcome Compare(const std::u16string& source, Examined& from, const std::u16string& target,
                      Examined& to) {
    const ContentFacts& a = from.facts;
    const ContentFacts& b = to.facts;
    if (a.size != b.size || b.links > 1) return CopyOutcome::kPending;
    if (a.id == b.id) return CopyOutcome::kSameFile;
    std::error_code error;
    if (!from.file) from.file = files_.OpenRead(source, error);
    if (!to.file) to.file = files_.OpenRead(target, error);
    if (!from.file || !to.file) return CopyOutcome::kPending;
    return CompareFiles(*from.file, *to.file, a.size).outcome;
  }

  using IdKeyType = std::array<uint64_t, 3>;
  static IdKeyType IdKey(const FileId& id) { return {id.volume, id.high, id.low}; }
  // Names are kept as hashes, a few bytes a pending job: two names that
  // share one only cost a commit that was not needed.
  static size_t NameKey(const std::u16string& resolved) {
    return std::hash<std::u16string>{}(resolved);
  }

  // Whether a pending job writes the file of that identity (as FactsOf
  // gives it), under any of its names.
  bool PendingId(const FileId& id) const { return pending_ids_.count(IdKey(id)) > 0; }
  // Whether a pending job writes the name resolved (as ResolveTarget gives
  // it), which may be no file yet.
  bool PendingName(const std::u16string& resolved) const {
    return pending_names_.count(NameKey(resolved)) > 0;
  }
  // Whether a pending job writes what the source name denotes, links
  // followed: also through a link that names nothing until that job's copy
  // has its name.
  bool PendingSource(const std::u16string& source) {
    if (pending_names_.empty()) return false;
    TargetEntry entry;
    const FileResult found = files_.FindTargetEntry(source, &entry);
    return (found || entry.dangling) && PendingName(entry.resolved);
  }

  void Settle(const CopyReport& report) {
    for (Entry& entry : entries_) {
      if (entry.inner && !entry.settled) {
        entry.settled = true;
        entry.report = report;
        // A job done writes nothing more: what is pending stays as small as
        // the file system's batch, whatever the list's length.
        if (const auto named = entry.name ? pending_names_.find(*entry.name) : pending_names_.end();
            named != pending_names_.end()) {
          pending_names_.erase(named);
        }
        if (entry.id) pending_ids_.erase(IdKey(*entry.id));
        break;
      }
    }
    Flush();
  }

  void Flush() {
    while (!entries_.empty() && entries_.front().settled) {
      const CopyReport report = entries_.front().report;
      entries_.pop_front();
      if (sink_) sink_(next_job_, report);
      ++next_job_;
    }
  }

  FileSystem& files_;
  CopyReportSink sink_;
  std::deque<Entry> entries_;
  size_t next_job_ = 0;
  std::unordered_multiset<size_t> pending_names_;
  std::set<IdKeyType> pending_ids_;
  // Last: it reports into the members above while it goes.
  std::unique_ptr<CopyBatch> inner_;
};

}  // namespace

namespace {

std::error_code NotSupported() { return std::make_error_code(std::errc::function_not_supported); }

}  // namespace

FileResult FileSystem::CreateFolders(const std::u16string& /*name*/,
                                     const FolderHook& /*before_each*/) {
  return NotSupported();
}
CopyReport FileSystem::StageUnnamed(const std::u16string& /*source*/,
                                    const std::u16string& /*beside*/,
                                    const std::u16string& /*like*/,
                                    std::unique_ptr<UnnamedCopy>* copy) {
  copy->reset();
  return {CopyOutcome::kTargetUnusable, std::make_error_code(std::errc::function_not_supported)};
}

FileResult FileSystem::PlaceStaged(const std::u16string& stage, const std::u16string& target,
                                   Placing placing) {
  if (placing == Placing::kSwapWithOld) return ExchangeFiles(stage, target);
  FileId taken;
  const FileResult looked = IdentityOf(target, &taken);
  if (looked) return std::make_error_code(std::errc::file_exists);
  if (looked.error() != std::errc::no_such_file_or_directory) return looked;
  return RenameFile(stage, target);
}
FileResult FileSystem::RemoveEmptyFolder(const std::u16string& /*name*/) { return NotSupported(); }
FileResult FileSystem::FactsOf(const std::u16string& /*name*/, ContentFacts* /*facts*/) {
  return NotSupported();
}
FileResult ReadableFile::Facts(ContentFacts* /*facts*/) { return NotSupported(); }
FileResult FileSystem::SettleUnchanged(const std::u16string& /*source*/,
                                       const std::u16string& /*target*/) {
  return NotSupported();
}
FileResult FileSystem::ReplaceAtRestart(const std::u16string& /*source*/,
                                        const std::u16string& /*target*/) {
  return NotSupported();
}

CopyReport CompareContent(FileSystem& files, const std::u16string& source,
                          const std::u16string& target) {
  ContentFacts from;
  ContentFacts to;
  if (!files.FactsOf(source, &from) || !files.FactsOf(target, &to)) {
    return {CopyOutcome::kPending, {}};
  }
  return CompareContent(files, source, from, target, to);
}

CopyReport CompareContent(FileSystem& files, const std::u16string& source, const ContentFacts& from,
                          const std::u16string& target, const ContentFacts& to) {
  const CopyReport kCopy{CopyOutcome::kPending, {}};
  if (from.size != to.size || to.links > 1) return kCopy;
  if (from.id == to.id) return {CopyOutcome::kSameFile, {}};
  std::error_code error;
  const auto a = files.OpenRead(source, error);
  if (!a) return kCopy;
  const auto b = files.OpenRead(target, error);
  if (!b) return kCopy;
  return CompareFiles(*a, *b, from.size);
}

std::unique_ptr<CopyBatch> FileSystem::BeginCopyKeepingIdentical(CopyReportSink sink) {
  return std::make_unique<KeepingIdentical>(*this, std::move(sink));
}

std::unique_ptr<CopyBatch> BeginCopyKeepingIdentical(FileSystem& files, CopyReportSink sink) {
  return files.BeginCopyKeepingIdentical(std::move(sink));
}

bool ReadAll(ReadableFile& file, std::string* bytes) {
  char buffer[16384];
  for (;;) {
    size_t read = 0;
    if (!file.Read(buffer, sizeof buffer, &read)) return false;
    if (read == 0) return true;
    bytes->append(buffer, read);
  }
}

}  // namespace fp
