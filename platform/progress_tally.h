// What one copy tells its CopyProgress, gathered into chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace fp {

// Hands the bytes one copy writes to the run's CopyProgress, a chunk at a
// time, and the rest when it goes; without a receiver it does nothing.
class ProgressTally {
 public:
  explicit ProgressTally(CopyProgress* progress) : progress_(progress) {}
  ~ProgressTally() { Flush(); }
  ProgressTally(const ProgressTally&) = delete;
  ProgressTally& operator=(const ProgressTally&) = delete;

  // How much one kernel copy call that may move want is asked to move: no
  // more than a chunk while someone hears of it.
  size_t Chunk(size_t want) const {
    return progress_ && want > kCopyProgressChunk ? static_cast<size_t>(kCopyProgressChunk) : want;
  }
  // Even what is written in one step (a clone) is told a chunk at a time,
  // so no report is ever larger than one.
  void Add(int64_t bytes) {
    if (!progress_ || bytes <= 0) return;
    pending_ += static_cast<uint64_t>(bytes);
    while (pending_ >= kCopyProgressChunk) {
      pending_ -= kCopyProgressChunk;
      progress_->OnCopied(kCopyProgressChunk);
    }
  }
  void Flush() {
    if (pending_ == 0) return;
    const uint64_t bytes = pending_;
    pending_ = 0;
    progress_->OnCopied(bytes);
  }

 private:
  CopyProgress* progress_;
  uint64_t pending_ = 0;
};

}  // namespace fp
