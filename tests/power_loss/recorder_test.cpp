// Proves the recorder: writes that completed before a flush are in its log before that flush.
//
// usage:
//   recorder_test write DEVICE   tagged 4 KiB blocks, O_DIRECT, from four
//                                threads at once, in epochs; after each
//                                epoch's writes have all completed, one
//                                fdatasync of the device (a FLUSH)
//   recorder_test check LOG      every block of epoch E is in the log, whole
//                                and unchanged, before the E-th flush after
//                                the "before" mark
// The two halves share the layout below; "write" runs between the marks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "power_log.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr int kEpochs = 8, kThreads = 4, kPerThread = 48;

struct Tag {
  char magic[8];
  uint32_t epoch, thread, index, check;
};

// The block's place on the device and its content (the tag, then a pattern of it).
size_t PlaceOf(int epoch, int thread, int index) {
  return (static_cast<size_t>(epoch * kThreads + thread) * kPerThread + index) * kBlock;
}

void Fill(char* block, int epoch, int thread, int index) {
  Tag tag{{'P', 'L', 'T', 'A', 'G', 0, 0, 0},
          static_cast<uint32_t>(epoch),
          static_cast<uint32_t>(thread),
          static_cast<uint32_t>(index),
          0};
  tag.check = tag.epoch * 7919u + tag.thread * 104729u + tag.index;
  for (size_t i = sizeof tag; i < kBlock; ++i) block[i] = static_cast<char>(tag.check + i);
  std::memcpy(block, &tag, sizeof tag);
}

int Write(const char* device) {
  int fd = open(device, O_WRONLY | O_DIRECT);
  if (fd < 0) return std::perror(device), 1;
  bool failed = false;
  for (int epoch = 0; epoch < kEpochs; ++epoch) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        void* block = nullptr;
        if (posix_memalign(&block, kBlock, kBlock) != 0) return;
        for (int i = 0; i < kPerThread; ++i) {
          Fill(static_cast<char*>(block), epoch, t, i);
          if (pwrite(fd, block, kBlock, static_cast<off_t>(PlaceOf(epoch, t, i))) !=
              static_cast<ssize_t>(kBlock))
            failed = true;
        }
        std::free(block);
      });
    for (auto& thread : threads) thread.join();
    if (fdatasync(fd) != 0) failed = true;
  }
  close(fd);
  if (failed) std::fprintf(stderr, "recorder_test: a write or flush failed\n");
  return failed ? 1 : 0;
}

int Check(const std::string& log) {
  auto records = power_log::ReadLog(log);
  size_t start = power_log::FindMark(records, "before");
  size_t end = power_log::FindMark(records, "after");
  std::FILE* file = std::fopen(log.c_str(), "rb");
  // For each tagged block the flush count at the point it was logged.
  std::map<std::tuple<int, int, int>, int> seen;
  int flushes = 0, bad = 0;
  std::vector<char> data, expected(kBlock);
  for (size_t r = start; r < end; ++r) {
    if (records[r].kind == power_log::Kind::kFlush) ++flushes;
    if (records[r].kind != power_log::Kind::kWrite) continue;
    data.resize(records[r].length);
    if (std::fseek(file, static_cast<long>(records[r].payload), SEEK_SET) != 0 ||
        std::fread(data.data(), data.size(), 1, file) != 1)
      return std::fprintf(stderr, "recorder_test: log cut short\n"), 1;
    for (size_t at = 0; at + kBlock <= data.size(); at += kBlock) {
      Tag tag;
      std::memcpy(&tag, data.data() + at, sizeof tag);
      if (std::memcmp(tag.magic, "PLTAG", 6) != 0) continue;
      Fill(expected.data(), static_cast<int>(tag.epoch), static_cast<int>(tag.thread),
           static_cast<int>(tag.index));
      bool placed = records[r].offset + at == PlaceOf(static_cast<int>(tag.epoch),
                                                      static_cast<int>(tag.thread),
                                                      static_cast<int>(tag.index));
      if (!placed || std::memcmp(expected.data(), data.data() + at, kBlock) != 0) {
        std::fprintf(stderr, "recorder_test: block %u/%u/%u logged wrong\n", tag.epoch, tag.thread,
                     tag.index);
        ++bad;
        continue;
      }
      seen.emplace(std::make_tuple(tag.epoch, tag.thread, tag.index), flushes);
    }
  }
  std::fclose(file);
  if (flushes < kEpochs) {
    std::fprintf(stderr, "recorder_test: %d flushes logged, %d issued\n", flushes, kEpochs);
    ++bad;
  }
  for (int e = 0; e < kEpochs; ++e)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kPerThread; ++i) {
        auto found = seen.find({e, t, i});
        if (found == seen.end()) {
          std::fprintf(stderr, "recorder_test: block %d/%d/%d missing\n", e, t, i);
          ++bad;
        } else if (found->second > e) {
          // Logged after flush number e although it completed before it.
          std::fprintf(stderr, "recorder_test: block %d/%d/%d after flush %d\n", e, t, i, e);
          ++bad;
        }
      }
  std::printf("recorder_test: %zu blocks, %d flushes, %d faults\n", seen.size(), flushes, bad);
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return Check(argv[2]);
  std::fprintf(stderr, "usage: recorder_test write DEVICE | check LOG\n");
  return 2;
}
