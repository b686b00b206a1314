// A receiver of copy progress that keeps what it is told, for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/file_system.h"

namespace fp::test {

// Keeps what the copies tell of their progress for as long as it is the
// file system's receiver.
class ProgressRecord final : public CopyProgress {
 public:
  explicit ProgressRecord(FileSystem& files) : files_(files) { files_.ReportCopyProgress(this); }
  ~ProgressRecord() override { files_.ReportCopyProgress(nullptr); }
  ProgressRecord(const ProgressRecord&) = delete;
  ProgressRecord& operator=(const ProgressRecord&) = delete;

  void OnCopied(uint64_t bytes) override { reports.push_back(bytes); }
  uint64_t Sum() const {
    uint64_t sum = 0;
    for (const uint64_t bytes : reports) sum += bytes;
    return sum;
  }

  // Whether a copy of size bytes, more than two chunks, was told as copies
  // are to tell it: in several reports, none over a chunk, adding up to it.
  testing::AssertionResult ToldInChunks(uint64_t size) const {
    if (reports.size() < 3) {
      return testing::AssertionFailure() << reports.size() << " reports of progress";
    }
    for (const uint64_t bytes : reports) {
      if (bytes == 0 || bytes > kCopyProgressChunk) {
        return testing::AssertionFailure() << "a report of " << bytes << " bytes";
      }
    }
    if (Sum() != size) {
      return testing::AssertionFailure() << Sum() << " bytes told of " << size;
    }
    return testing::AssertionSuccess();
  }

  std::vector<uint64_t> reports;

 private:
  FileSystem& files_;
};

}  // namespace fp::test
