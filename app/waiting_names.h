// The names of the list jobs whose reports are still to come, in one buffer.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace fp {

// A queue of jobs' source and target names, oldest first, copied one after
// another into one buffer. A list can have thousands of jobs waiting for
// their reports (those of a batch being written and one being synced);
// kept as strings of their own, each would hold an allocation of its own
// until the batch settles, and the reader's strings could not be reused
// from one job to the next. Here the buffer grows to what waits at most
// and is reused from then on.
class WaitingNames {
 public:
  // Adds a job's names after the others.
  void Push(std::u16string_view source, std::u16string_view target);
  bool Empty() const { return sizes_.empty(); }
  size_t Size() const { return sizes_.size(); }
  // The oldest job's names; valid until the next Push or Pop. Not on an
  // empty queue.
  std::u16string_view FrontSource() const;
  std::u16string_view FrontTarget() const;
  // Drops the oldest job's names.
  void Pop();

 private:
  std::u16string names_;
  size_t front_ = 0;                             // where the oldest job's names begin in names_
  std::deque<std::pair<size_t, size_t>> sizes_;  // of each job's source and target
};

}  // namespace fp
