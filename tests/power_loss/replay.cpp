// Builds the disk images a power cut may leave from the recorder's log.
//
// usage:
//   replay list LOG SEED SUBSETS
//       one line a state: number, kind, the log record it cuts at, the
//       writes it holds after the "before" mark, and "durable" when it holds
//       everything flushed before the "exit" mark
//   replay build LOG SEED SUBSETS STATE BASE OUT
//       writes OUT: BASE (the disk at the "before" mark) with the writes of
//       state STATE applied in log order
//   replay summary LOG
//       the writes, bytes and flushes between the marks "before" and "after"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "power_log.h"

namespace {

using power_log::Kind;
using power_log::Record;

void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// BASE's data ranges copied into a new OUT of its size, holes left as holes.
void CopySparse(const std::string& base, const std::string& out) {
  int in = open(base.c_str(), O_RDONLY);
  if (in < 0) Fail(base);
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Fail(out);
  struct stat st;
  if (fstat(in, &st) != 0 || ftruncate(fd, st.st_size) != 0) Fail(out);
  off_t pos = 0;
  while (pos < st.st_size) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    off_t from = data, to = data;
    while (from < hole) {
      ssize_t n = copy_file_range(in, &from, fd, &to, static_cast<size_t>(hole - from), 0);
      if (n > 0) continue;
      // Between two file systems the kernel may refuse: copy by hand.
      std::vector<char> chunk(1 << 20);
      n = pread(in, chunk.data(), std::min<off_t>(hole - from, chunk.size()), from);
      if (n <= 0 || pwrite(fd, chunk.data(), n, to) != n) Fail("copy " + base);
      from += n, to += n;
    }
    pos = hole;
  }
  close(in);
  close(fd);
}

void Apply(const std::string& log, const std::vector<Record>& records,
           const std::vector<size_t>& which, const std::string& out) {
  int in = open(log.c_str(), O_RDONLY);
  int fd = open(out.c_str(), O_WRONLY);
  if (in < 0 || fd < 0) Fail(out);
  std::vector<char> buffer;
  for (size_t i : which) {
    const Record& r = records[i];
    buffer.resize(r.length);
    if (pread(in, buffer.data(), r.length, static_cast<off_t>(r.payload)) !=
            static_cast<ssize_t>(r.length) ||
        pwrite(fd, buffer.data(), r.length, static_cast<off_t>(r.offset)) !=
            static_cast<ssize_t>(r.length))
      Fail("apply to " + out);
  }
  if (fsync(fd) != 0) Fail(out);
  close(in);
  close(fd);
}

std::vector<size_t> WritesOf(const std::vector<Record>& records, const power_log::State& state) {
  std::vector<size_t> writes;
  for (size_t i = power_log::FindMark(records, "before"); i < state.cut; ++i)
    if (records[i].kind == Kind::kWrite) writes.push_back(i);
  writes.insert(writes.end(), state.keep.begin(), state.keep.end());
  return writes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "list") {
      auto records = power_log::ReadLog(args[1]);
      auto states = power_log::ListStates(records, std::stoull(args[2]), std::stoi(args[3]));
      for (size_t n = 0; n < states.size(); ++n)
        std::printf("%zu %s %zu %zu %s\n", n, states[n].kind.c_str(), states[n].cut,
                    WritesOf(records, states[n]).size(), states[n].durable ? "durable" : "-");
      return 0;
    }
    if (args.size() == 7 && args[0] == "build") {
      auto records = power_log::ReadLog(args[1]);
      auto states = power_log::ListStates(records, std::stoull(args[2]), std::stoi(args[3]));
      size_t n = std::stoul(args[4]);
      if (n >= states.size()) throw std::runtime_error("no such state");
      CopySparse(args[5], args[6]);
      Apply(args[1], records, WritesOf(records, states[n]), args[6]);
      return 0;
    }
    if (args.size() == 2 && args[0] == "summary") {
      auto records = power_log::ReadLog(args[1]);
      size_t writes = 0, flushes = 0;
      uint64_t bytes = 0;
      for (size_t i = power_log::FindMark(records, "before");
           i < power_log::FindMark(records, "after"); ++i) {
        if (records[i].kind == Kind::kWrite) ++writes, bytes += records[i].length;
        if (records[i].kind == Kind::kFlush) ++flushes;
      }
      std::printf("writes=%zu bytes=%llu flushes=%zu\n", writes,
                  static_cast<unsigned long long>(bytes), flushes);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: replay list|build|summary ...\n");
  return 2;
}
