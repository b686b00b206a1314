// Reading the recorder's log (logfs.c) and listing the crash states it allows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace power_log {

enum class Kind : uint32_t { kWrite = 1, kFlush = 2, kMark = 3 };

struct Record {
  Kind kind;
  uint64_t offset = 0;
  uint32_t length = 0;
  uint64_t payload = 0;  // where the record's bytes start in the log
  std::string label;     // marks only
};

// The whole log's records; the written bytes stay in the file.
inline std::vector<Record> ReadLog(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<Record> records;
  struct {
    uint32_t type, length;
    uint64_t offset;
  } header;
  uint64_t position = 0;
  while (std::fread(&header, sizeof header, 1, file) == 1) {
    Record record{
        static_cast<Kind>(header.type), header.offset, header.length, position + sizeof header, {}};
    if (record.kind == Kind::kMark) {
      record.label.resize(header.length);
      if (header.length > 0 && std::fread(record.label.data(), header.length, 1, file) != 1) break;
    } else if (std::fseek(file, header.length, SEEK_CUR) != 0) {
      break;
    }
    position += sizeof header + header.length;
    records.push_back(std::move(record));
  }
  std::fclose(file);
  return records;
}

inline size_t FindMark(const std::vector<Record>& records, const std::string& label) {
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].kind == Kind::kMark && records[i].label == label) return i;
  throw std::runtime_error("no mark \"" + label + "\" in the log");
}

// A disk as a power cut may leave it: every write before record `cut`
// (a flush or the end mark) from `start` on, plus, of the writes from `cut`
// to `epoch_end`, those `keep` selects.
struct State {
  std::string kind;  // "flush" (cut at a flush), "subset" (some later writes kept), "end"
  size_t cut = 0;
  size_t epoch_end = 0;
  std::vector<size_t> keep;  // record numbers of the kept writes after the cut
  bool durable = false;      // holds everything flushed before the "exit" mark
};

// Every flush boundary between the marks "before" and "after", and for the
// writes between two flushes `subsets` random selections (each write kept
// with even odds), drawn from `seed` and the epoch's number alone, so a state
// is found again by seed and number. Then the disk with every write.
inline std::vector<State> ListStates(const std::vector<Record>& records, uint64_t seed,
                                     int subsets) {
  size_t start = FindMark(records, "before");
  size_t end = FindMark(records, "after");
  size_t exit_mark = end;
  for (size_t i = start; i < end; ++i)
    if (records[i].kind == Kind::kMark && records[i].label == "exit") exit_mark = i;
  size_t last_flush_before_exit = start;
  std::vector<size_t> cuts{start};
  for (size_t i = start + 1; i < end; ++i) {
    if (records[i].kind != Kind::kFlush) continue;
    cuts.push_back(i);
    if (i < exit_mark) last_flush_before_exit = i;
  }
  std::vector<State> states;
  for (size_t e = 0; e < cuts.size(); ++e) {
    size_t cut = cuts[e];
    size_t epoch_end = e + 1 < cuts.size() ? cuts[e + 1] : end;
    bool durable = cut >= last_flush_before_exit;
    states.push_back({"flush", cut, cut, {}, durable});
    std::vector<size_t> writes;
    for (size_t i = cut + 1; i < epoch_end; ++i)
      if (records[i].kind == Kind::kWrite) writes.push_back(i);
    if (writes.size() < 2) continue;  // nothing between all and none
    std::mt19937_64 random(seed * 1000003u + e);
    for (int s = 0; s < subsets; ++s) {
      State state{"subset", cut, epoch_end, {}, durable};
      for (size_t w : writes)
        if (random() >> 63) state.keep.push_back(w);
      states.push_back(std::move(state));
    }
  }
  states.push_back({"end", end, end, {}, true});
  return states;
}

}  // namespace power_log
