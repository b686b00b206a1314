// What the file service's contract gives alike on every system.

#include "platform/file_system.h"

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
