// A file system for fuzzing that hands out a file's bytes in pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/memory_file_system.h"

namespace fp::fuzz {

// Hands out a file's bytes in pieces of the given sizes, fails a read once
// fail_after bytes were read, and counts the bytes handed out.
class PiecewiseFile : public ReadableFile {
 public:
  PiecewiseFile(std::string content, std::vector<size_t> pieces, size_t fail_after,
                size_t* handed_out)
      : content_(std::move(content)),
        pieces_(std::move(pieces)),
        fail_after_(fail_after),
        handed_out_(handed_out) {}

  bool Read(char* buffer, size_t size, size_t* read) override {
    if (position_ >= fail_after_ && position_ < content_.size()) {
      error_ = std::make_error_code(std::errc::io_error);
      return false;
    }
    size_t n = std::min(size, content_.size() - position_);
    if (!pieces_.empty()) n = std::min(n, std::max<size_t>(1, pieces_[next_++ % pieces_.size()]));
    std::copy_n(content_.data() + position_, n, buffer);
    position_ += n;
    *handed_out_ += n;
    *read = n;
    return true;
  }
  std::error_code Error() const override { return error_; }

 private:
  std::error_code error_;
  std::string content_;
  std::vector<size_t> pieces_;
  size_t fail_after_;
  size_t* handed_out_;
  size_t position_ = 0;
  size_t next_ = 0;
};

// The fake file system whose files are read in pieces (see PiecewiseFile).
class PiecewiseFileSystem : public test::MemoryFileSystem {
 public:
  std::vector<size_t> pieces;
  size_t fail_after = SIZE_MAX;
  size_t handed_out = 0;  // bytes read from every file opened, together

  using test::MemoryFileSystem::OpenRead;
  std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name,
                                         std::error_code& error) override {
    if (!Has(name)) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return nullptr;
    }
    error.clear();
    return std::make_unique<PiecewiseFile>(Content(name), pieces, fail_after, &handed_out);
  }
};

}  // namespace fp::fuzz
