#include "app/copy_driver.h"

#include <exception>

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
  TempName = TargetName + u".tmp";
  const CopyReport report = PlaceSingleFile();
  if (observer_) observer_({0, SourceName, TargetName, report});
}

CopyReport CopyDriver::PlaceSingleFile() {
  std::error_code error;
  if (files_.KindOf(SourceName, error) != FileKind::kRegular) {
    return {CopyOutcome::kSourceUnusable,
            error ? error : std::make_error_code(std::errc::invalid_argument)};
  }
  // Only a regular file (or nothing, or a link naming nothing) is replaced:
  // a folder, FIFO or device under the target's name stays as it is.
  const FileKind target_kind = files_.KindOf(TargetName);
  if (target_kind == FileKind::kDirectory || target_kind == FileKind::kOther) {
    return {CopyOutcome::kTargetUnusable, std::make_error_code(std::errc::invalid_argument)};
  }
  // Copying a file onto itself could only lose it.
  if (files_.SameFile(SourceName, TargetName)) return {CopyOutcome::kSameFile, {}};
  // The updater's own pattern: the new file was put beside the target as
  // "<target>.tmp" and only needs to take its place.
  if (!files_.SameFile(SourceName, TempName)) {
    // TempName is this program's own name beside the target: whatever lies
    // there goes, and a link there is removed rather than written through.
    files_.DeleteFile(TempName);
    const CopyReport copied = files_.CopyFile(SourceName, TempName);
    // No file may be made beside the target, but the target itself may be
    // writable: the copy then overwrites it where it lies (not crash-safe,
    // and only in this case).
    if (copied.outcome == CopyOutcome::kFailed && copied.error == std::errc::permission_denied &&
        target_kind == FileKind::kRegular) {
      return files_.CopyFile(SourceName, TargetName);
    }
    if (!copied) return copied;
  }
  // One step: the target never goes missing. When the target is in use
  // (Windows) the rename fails and the complete copy waits under TempName.
  const FileResult replaced = files_.ReplaceFile(TempName, TargetName);
  if (!replaced) return {CopyOutcome::kFailed, replaced.error()};
  return {CopyOutcome::kCopied, {}};
}

void CopyDriver::CopyJobList(const std::u16string& list) {
  ListFileName = list;
  if (!files_.FileExists(ListFileName)) return;
  ReadJobList();
  // "OK" means the list was worked through, whatever became of the copies
  // or of the reading, so it is written in any case.
  WriteResult();
}

void CopyDriver::Settled(size_t job, const CopyReport& report) {
  if (!observer_ || unsettled_.empty()) return;
  observer_(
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
  auto result =
      ResultFileName.empty() ? files_.StandardOutput() : files_.CreateWrite(ResultFileName);
  if (!result) return;
  if (result->Write("OK\r\n")) result->Sync();
  result->Close();
}

}  // namespace fp
