#include "app/copy_driver.h"

#include <exception>

#include "app/temp_name.h"
#include "common/text_file.h"

namespace fp {

void CopyDriver::Run(const std::vector<std::u16string>& args) {
  if (args.size() == 2) {
    ReplaceSingleFile(args[0], args[1]);
  } else if (args.size() == 1) {
    CopyJobList(args[0]);
  }
}

void CopyDriver::Clear() {
  SourceName.clear();
  TargetName.clear();
  TempName.clear();
  ListFileName.clear();
  ResultFileName.clear();
}

void CopyDriver::ReplaceSingleFile(const std::u16string& source, const std::u16string& target) {
  SourceName = source;
  TargetName = target;
  TempName = TempNameFor(TargetName);
  if (observer_) observer_->OnReplace(SourceName, TargetName);
  const CopyReport report = PlaceSingleFile();
  Step(CopyObserver::ReplaceStep::kDone, SourceName, TargetName, report);
}

void CopyDriver::Step(CopyObserver::ReplaceStep step, const std::u16string& from,
                      const std::u16string& to, const CopyReport& report) {
  if (observer_) observer_->OnReplaceStep(step, from, to, report);
}

CopyReport CopyDriver::PlaceSingleFile() {
  FileKind target_kind = FileKind::kMissing;
  const CopyReport checked = CheckSingleFile(&target_kind);
  if (checked.outcome != CopyOutcome::kCopied) {
    Step(CopyObserver::ReplaceStep::kCheck, SourceName, TargetName, checked);
    return checked;
  }
  // The updater's own pattern: the new file was put beside the target as
  // "<target>.tmp" and only needs to take its place. A link there is not
  // that file, even when it leads to the source: renamed, it would make the
  // target a link.
  const bool temp_is_source = !files_.IsLink(TempName) && files_.SameFile(SourceName, TempName);
  if (!temp_is_source) {
    // TempName is this program's own name beside the target: whatever lies
    // there goes, and the copy takes the name only as a new file, so a link
    // planted there meanwhile is never written through.
    files_.DeleteFile(TempName);
    const CopyReport copied = files_.CopyToNewFile(SourceName, TempName);
    Step(CopyObserver::ReplaceStep::kCopyToTemp, SourceName, TempName, copied);
    // No file may be made beside the target, but the target itself may be
    // writable: the copy then overwrites it where it lies (not crash-safe,
    // and only in this case).
    if (copied.outcome == CopyOutcome::kFailed && copied.error == std::errc::permission_denied &&
        target_kind == FileKind::kRegular) {
      const CopyReport in_place = files_.CopyFile(SourceName, TargetName);
      Step(CopyObserver::ReplaceStep::kCopyInPlace, SourceName, TargetName, in_place);
      return in_place;
    }
    if (!copied) return copied;
  } else {
    Step(CopyObserver::ReplaceStep::kTempIsSource, TempName, TargetName,
         {CopyOutcome::kCopied, {}});
  }
  // One step: the target never goes missing. When the target is in use
  // (Windows) the rename fails and the complete copy waits under TempName.
  const FileResult replaced = files_.ReplaceFile(TempName, TargetName);
  const CopyReport report = replaced ? CopyReport{CopyOutcome::kCopied, {}}
                                     : CopyReport{CopyOutcome::kFailed, replaced.error()};
  Step(CopyObserver::ReplaceStep::kReplace, TempName, TargetName, report);
  // A target that may be written but not renamed over (another user's file
  // in a sticky folder, a mount point) is written in place, and the copy
  // made for the rename goes.
  if (!replaced && target_kind == FileKind::kRegular &&
      files_.WritableWhereReplaceRefused(replaced.error())) {
    if (!temp_is_source) files_.DeleteFile(TempName);
    const CopyReport in_place = files_.CopyFile(SourceName, TargetName);
    Step(CopyObserver::ReplaceStep::kCopyInPlace, SourceName, TargetName, in_place);
    return in_place;
  }
  return report;
}

// Whether the replace may go ahead (kCopied) or why not; *target_kind is what
// the target is now.
CopyReport CopyDriver::CheckSingleFile(FileKind* target_kind) {
  std::error_code error;
  if (files_.KindOf(SourceName, error) != FileKind::kRegular) {
    return {CopyOutcome::kSourceUnusable,
            error ? error : std::make_error_code(std::errc::invalid_argument)};
  }
  // Only a regular file (or nothing, or a link naming nothing) is replaced:
  // a folder, FIFO or device under the target's name stays as it is.
  *target_kind = files_.KindOf(TargetName);
  if (*target_kind == FileKind::kDirectory || *target_kind == FileKind::kOther) {
    return {CopyOutcome::kTargetUnusable, std::make_error_code(std::errc::invalid_argument)};
  }
  // Copying a file onto itself could only lose it.
  if (files_.SameFile(SourceName, TargetName)) return {CopyOutcome::kSameFile, {}};
  return {CopyOutcome::kCopied, {}};
}

void CopyDriver::CopyJobList(const std::u16string& list) {
  ListFileName = list;
  const bool exists = files_.FileExists(ListFileName);
  if (observer_) observer_->OnJobList(ListFileName, exists);
  if (!exists) return;
  ReadJobList();
  // "OK" means the list was worked through, whatever became of the copies
  // or of the reading, so it is written in any case.
  WriteResult();
}

void CopyDriver::Settled(size_t job, const CopyReport& report) {
  if (!observer_ || unsettled_.empty()) return;
  observer_->OnJob(
      {job, std::move(unsettled_.front().first), std::move(unsettled_.front().second), report});
  unsettled_.pop_front();
}

void CopyDriver::ReadJobList() {
  auto batch =
      files_.BeginCopy([this](size_t job, const CopyReport& report) { Settled(job, report); });
  try {
    TextReader reader(files_, ListFileName);
    if (!reader.Eof()) {
      ResultFileName = reader.ReadLine();
      while (!reader.Eof()) {
        SourceName = reader.ReadLine();
        TargetName = reader.ReadLine();
        // The names wait for their job's report only when someone listens.
        if (observer_) unsettled_.emplace_back(SourceName, TargetName);
        // One failed job never stops the others; Add reports, never throws.
        batch->Add(SourceName, TargetName);
      }
    }
  } catch (const std::exception&) {
    // An unreadable list ends the reading; the jobs read so far are still
    // carried out and the result is still written.
  }
  // Every copy is on disk before "OK" can be.
  batch->Finish();
}

void CopyDriver::WriteResult() {
  // An empty result name means standard output, as it always has; with none
  // attached the line is lost quietly. An unwritable result file is not
  // reported either.
  using Place = CopyObserver::ResultPlace;
  std::error_code error;
  Place place = Place::kFile;
  std::unique_ptr<WritableFile> result;
  if (!ResultFileName.empty()) {
    result = files_.CreateWrite(ResultFileName, error);
  } else {
    result = files_.StandardOutput();
    place = result ? Place::kStandardOutput : Place::kNowhere;
  }
  if (result) {
    bool written = result->Write("OK\r\n");
    if (written) written = result->Sync().ok();
    if (!written) error = result->Error();
    if (!result->Close() && !error) error = result->Error();
    // A failure without a reason of its own still must not read as success.
    if (!written && !error) error = std::make_error_code(std::errc::io_error);
  }
  if (observer_) observer_->OnResult(place, ResultFileName, error);
}

}  // namespace fp
