#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace fp::test {

// An in-memory file system that keeps the FileSystem contract, records the
// operations that change something, and can be told to fail, for tests of
// the logic above it. Names are compared as given; a file's parent
// directory must exist (the root "" always does).
class MemoryFileSystem : public FileSystem {
 public:
  // Operations that can be made to fail.
  enum class Op { kCopy, kDelete, kMove, kCreate, kAppend, kRead, kWrite };

  // Adds a file (and the directories above it).
  void AddFile(const std::u16string& name, std::string content);
  void AddDirectory(const std::u16string& name);
  // The content of a file; empty when it does not exist.
  std::string Content(const std::u16string& name) const;
  bool Has(const std::u16string& name) const { return files_.count(name) > 0; }
  std::vector<std::u16string> FileNames() const;

  // Makes every later op on name fail ("" for every name).
  void Fail(Op op, const std::u16string& name = u"") { failures_.insert({op, name}); }
  // Reads fail once this many bytes of a file have been read.
  void FailReadsAfter(size_t bytes) { read_limit_ = bytes; }
  // Makes name and alias denote one file.
  void Alias(const std::u16string& alias, const std::u16string& name) { aliases_[alias] = name; }
  // No standard output is attached.
  void CloseStandardOutput() { stdout_attached_ = false; }
  const std::string& StandardOutputText() const { return stdout_; }

  // "copy a b", "delete a", "move a b", "create a", "append a", in order.
  const std::vector<std::string>& Log() const { return log_; }

  bool FileExists(const std::u16string& name) override;
  bool DirExists(const std::u16string& name) override;
  bool ForceDirectories(const std::u16string& name) override;
  bool DeleteFile(const std::u16string& name) override;
  bool CopyFile(const std::u16string& source, const std::u16string& target) override;
  bool MoveFile(const std::u16string& source, const std::u16string& target) override;
  bool SameFile(const std::u16string& a, const std::u16string& b) override;
  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name) override;
  std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name) override;
  std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name) override;
  std::unique_ptr<WritableFile> StandardOutput() override;

 private:
  std::u16string Resolve(const std::u16string& name) const;
  bool Fails(Op op, const std::u16string& name) const;
  bool ParentExists(const std::u16string& name) const;
  void Record(const std::string& what, const std::u16string& a, const std::u16string& b = u"");
  std::unique_ptr<WritableFile> Writer(const std::u16string& name);

  std::map<std::u16string, std::string> files_;
  std::set<std::u16string> directories_;
  std::map<std::u16string, std::u16string> aliases_;
  std::set<std::pair<Op, std::u16string>> failures_;
  size_t read_limit_ = SIZE_MAX;
  bool stdout_attached_ = true;
  std::string stdout_;
  std::vector<std::string> log_;
};

}  // namespace fp::test
