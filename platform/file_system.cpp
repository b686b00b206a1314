#include "platform/file_system.h"

namespace fp {

std::string_view OutcomeName(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::kCopied:
      return "copied";
    case CopyOutcome::kCopiedInPlace:
      return "copied in place";
    case CopyOutcome::kPending:
      return "pending";
    case CopyOutcome::kSourceUnusable:
      return "source unusable";
    case CopyOutcome::kTargetUnusable:
      return "target unusable";
    case CopyOutcome::kSameFile:
      return "same file";
    case CopyOutcome::kFailed:
      break;
  }
  return "failed";
}

namespace {

class EachAtOnce final : public CopyBatch {
 public:
  EachAtOnce(FileSystem& files, CopyReportSink sink) : files_(files), sink_(std::move(sink)) {}
  void Add(const std::u16string& source, const std::u16string& target) override {
    const CopyReport report = files_.CopyFile(source, target);
    if (sink_) sink_(jobs_, report);
    ++jobs_;
  }
  void Commit() override {}
  FileResult Finish() override { return {}; }

 private:
  FileSystem& files_;
  CopyReportSink sink_;
  size_t jobs_ = 0;
};

}  // namespace

std::unique_ptr<CopyBatch> CopyEachAtOnce(FileSystem& files, CopyReportSink sink) {
  return std::make_unique<EachAtOnce>(files, std::move(sink));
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
