// The positive control: a copier that renames its copies into place without syncing them.
//
// It reads a job list as fileplacer does (line 1 the result file, then
// source/target pairs), writes each copy to TARGET.tmp and renames it over
// TARGET, with no fsync of the copy; then it writes "OK" into the result
// file and syncs that one file. A power cut after that sync may find the
// renames on disk but not the data they name, so the power-loss harness
// must see empty or lost targets when it replays this program's runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream list(argv[1]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) lines.push_back(line);
  if (lines.empty()) return 1;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    std::ifstream in(lines[i], std::ios::binary);
    std::string temp = lines[i + 1] + ".tmp";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << in.rdbuf();
    std::rename(temp.c_str(), lines[i + 1].c_str());
  }
  int fd = open(lines[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, "OK\r\n", 4) != 4 || fsync(fd) != 0) return 1;
  close(fd);
  return 0;
}
