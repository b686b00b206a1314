// Which earlier job of a list writes a folder entry, kept without names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "platform/file_system.h"

namespace fp {

// Which earlier job of a list writes a given folder entry, found without
// keeping any job's name in memory: a job is known by a 128-bit keyed hash
// of its target's folder (by identity, so two spellings of one folder agree)
// and file name. The keys are random for each run, so no list can be made to
// collide on purpose, and by chance two of a list's entries collide with a
// likelihood below 2^-90 for a million jobs. A few dozen bytes a job.
class TargetIndex {
 public:
  struct Key {
    uint64_t high = 0;
    uint64_t low = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // seeds: four random numbers, the two hash keys.
  explicit TargetIndex(const std::array<uint64_t, 4>& seeds) : seeds_(seeds) {}

  Key KeyOf(const FileId& folder, std::u16string_view leaf) const;

  // The last job set for key; npos when none.
  size_t Find(const Key& key) const;
  void Set(const Key& key, size_t job);

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  struct KeyHash {
    size_t operator()(const Key& key) const { return static_cast<size_t>(key.low); }
  };

  std::array<uint64_t, 4> seeds_;
  std::unordered_map<Key, uint32_t, KeyHash> jobs_;
};

}  // namespace fp
