#pragma once

#include <string>
#include <vector>

namespace fp {

class FileSystem;

// The program's one job: put files in place as the command line says.
// - Two names: replace the second file with a copy of the first, through
//   "<target>.tmp".
// - One name: work through the job list in that file (result-file name,
//   then source/target line pairs) and write "OK" into the result file.
// - Any other count: nothing.
// Nothing is reported: every failure is absorbed where it happens, and the
// result file says only that the list was worked through.
class CopyDriver {
 public:
  explicit CopyDriver(FileSystem& files) : files_(files) {}

  void Run(const std::vector<std::u16string>& args);

  // Empties the five names; part of the program's shutdown.
  void Clear();

  std::u16string SourceName;
  std::u16string TargetName;
  std::u16string TempName;
  std::u16string ListFileName;
  std::u16string ResultFileName;

 private:
  void ReplaceSingleFile(const std::u16string& source, const std::u16string& target);
  void CopyJobList(const std::u16string& list);
  void ReadJobList();
  void WriteResult();

  FileSystem& files_;
};

}  // namespace fp
