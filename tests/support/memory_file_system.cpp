#include "tests/support/memory_file_system.h"

#include "base/unicode.h"

namespace fp::test {
namespace {

std::u16string ParentOf(const std::u16string& name) {
  const size_t last = name.find_last_of(PathDelimiters());
  return last == std::u16string::npos ? u"" : name.substr(0, last);
}

class MemoryReadable final : public ReadableFile {
 public:
  MemoryReadable(std::string content, size_t limit) : content_(std::move(content)), limit_(limit) {}
  bool Read(char* buffer, size_t size, size_t* read) override {
    if (position_ >= limit_ && position_ < content_.size()) return false;
    size_t n = std::min(size, content_.size() - position_);
    n = std::min(n, limit_ > position_ ? limit_ - position_ : n);
    content_.copy(buffer, n, position_);
    position_ += n;
    *read = n;
    return true;
  }

 private:
  std::string content_;
  size_t limit_;
  size_t position_ = 0;
};

// Writes straight into the map entry (or standard output) it was opened on.
class MemoryWritable final : public WritableFile {
 public:
  MemoryWritable(std::string* target, bool fail) : target_(target), fail_(fail) {}
  bool Write(std::string_view data) override {
    if (closed_ || fail_) return false;
    target_->append(data);
    return true;
  }
  bool Close() override {
    const bool ok = !closed_;
    closed_ = true;
    return ok;
  }

 private:
  std::string* target_;
  bool fail_;
  bool closed_ = false;
};

}  // namespace

void MemoryFileSystem::AddFile(const std::u16string& name, std::string content) {
  AddDirectory(ParentOf(name));
  files_[name] = std::move(content);
}

void MemoryFileSystem::AddDirectory(const std::u16string& name) {
  for (std::u16string dir = name; !dir.empty(); dir = ParentOf(dir)) directories_.insert(dir);
}

std::string MemoryFileSystem::Content(const std::u16string& name) const {
  const auto it = files_.find(Resolve(name));
  return it == files_.end() ? std::string() : it->second;
}

std::vector<std::u16string> MemoryFileSystem::FileNames() const {
  std::vector<std::u16string> names;
  for (const auto& [name, content] : files_) names.push_back(name);
  return names;
}

std::u16string MemoryFileSystem::Resolve(const std::u16string& name) const {
  const auto it = aliases_.find(name);
  return it == aliases_.end() ? name : it->second;
}

bool MemoryFileSystem::Fails(Op op, const std::u16string& name) const {
  return failures_.count({op, u""}) || failures_.count({op, name});
}

bool MemoryFileSystem::ParentExists(const std::u16string& name) const {
  const std::u16string parent = ParentOf(name);
  return parent.empty() || directories_.count(parent);
}

void MemoryFileSystem::Record(const std::string& what, const std::u16string& a,
                              const std::u16string& b) {
  std::string entry = what;
  entry += ' ';
  entry += Utf16ToUtf8(a);
  if (!b.empty()) {
    entry += ' ';
    entry += Utf16ToUtf8(b);
  }
  log_.push_back(std::move(entry));
}

bool MemoryFileSystem::FileExists(const std::u16string& name) {
  return files_.count(Resolve(name)) > 0;
}

bool MemoryFileSystem::DirExists(const std::u16string& name) {
  return directories_.count(name) > 0;
}

bool MemoryFileSystem::ForceDirectories(const std::u16string& name) {
  for (std::u16string dir = name; !dir.empty(); dir = ParentOf(dir)) {
    if (files_.count(dir)) return false;
  }
  if (name.empty()) return false;
  AddDirectory(name);
  return true;
}

bool MemoryFileSystem::DeleteFile(const std::u16string& name) {
  Record("delete", name);
  return !Fails(Op::kDelete, name) && files_.erase(Resolve(name)) > 0;
}

bool MemoryFileSystem::CopyFile(const std::u16string& source, const std::u16string& target) {
  Record("copy", source, target);
  const auto it = files_.find(Resolve(source));
  if (it == files_.end() || Fails(Op::kCopy, target) || Fails(Op::kCopy, source) ||
      target.empty() || !ParentExists(target) || directories_.count(target)) {
    return false;
  }
  files_[Resolve(target)] = it->second;
  return true;
}

bool MemoryFileSystem::MoveFile(const std::u16string& source, const std::u16string& target) {
  Record("move", source, target);
  const auto it = files_.find(Resolve(source));
  if (it == files_.end() || Fails(Op::kMove, target) || files_.count(Resolve(target)) ||
      directories_.count(target) || !ParentExists(target) || target.empty()) {
    return false;
  }
  std::string content = std::move(it->second);
  files_.erase(it);
  files_[target] = std::move(content);
  return true;
}

bool MemoryFileSystem::SameFile(const std::u16string& a, const std::u16string& b) {
  return FileExists(a) && FileExists(b) && Resolve(a) == Resolve(b);
}

std::unique_ptr<ReadableFile> MemoryFileSystem::OpenRead(const std::u16string& name) {
  const auto it = files_.find(Resolve(name));
  if (it == files_.end() || Fails(Op::kRead, name)) return nullptr;
  return std::make_unique<MemoryReadable>(it->second, read_limit_);
}

std::unique_ptr<WritableFile> MemoryFileSystem::Writer(const std::u16string& name) {
  return std::make_unique<MemoryWritable>(&files_[Resolve(name)], Fails(Op::kWrite, name));
}

std::unique_ptr<WritableFile> MemoryFileSystem::CreateWrite(const std::u16string& name) {
  Record("create", name);
  if (name.empty() || Fails(Op::kCreate, name) || !ParentExists(name) || directories_.count(name)) {
    return nullptr;
  }
  files_[Resolve(name)].clear();
  return Writer(name);
}

std::unique_ptr<WritableFile> MemoryFileSystem::OpenAppend(const std::u16string& name) {
  Record("append", name);
  if (!files_.count(Resolve(name)) || Fails(Op::kAppend, name)) return nullptr;
  return Writer(name);
}

std::unique_ptr<WritableFile> MemoryFileSystem::StandardOutput() {
  if (!stdout_attached_) return nullptr;
  return std::make_unique<MemoryWritable>(&stdout_, false);
}

}  // namespace fp::test
