#include "app/copy_driver.h"

#include <exception>

#include "common/file_helpers.h"
#include "common/text_file.h"
#include "platform/file_system.h"

namespace fp {

void CopyDriver::Run(const std::vector<std::u16string>& args) {
  if (args.size() == 2) {
    ReplaceSingleFile(args[0], args[1]);
  } else if (args.size() == 1) {
    CopyJobList(args[0]);
  }
}

void CopyDriver::Clear() {
  SourceName.clear();
  TargetName.clear();
  TempName.clear();
  ListFileName.clear();
  ResultFileName.clear();
}

void CopyDriver::ReplaceSingleFile(const std::u16string& source, const std::u16string& target) {
  SourceName = source;
  TargetName = target;
  TempName = TargetName + u".tmp";
  if (!files_.FileExists(SourceName)) return;
  // Copying a file onto itself could only lose it.
  if (files_.SameFile(SourceName, TargetName)) return;
  // The old target goes only once a complete copy waits beside it, so a
  // failed copy never leaves the caller without the file. When the target
  // is in use the delete fails, the rename then fails too, and the copy
  // stays behind under TempName.
  if (!CopyFileChecked(files_, SourceName, TempName)) return;
  files_.DeleteFile(TargetName);
  files_.MoveFile(TempName, TargetName);
}

void CopyDriver::CopyJobList(const std::u16string& list) {
  ListFileName = list;
  if (!files_.FileExists(ListFileName)) return;
  ReadJobList();
  // "OK" means the list was worked through, whatever became of the copies
  // or of the reading, so it is written in any case.
  WriteResult();
}

void CopyDriver::ReadJobList() {
  try {
    TextReader reader(files_, ListFileName);
    if (reader.Eof()) return;
    ResultFileName = reader.ReadLine();
    while (!reader.Eof()) {
      SourceName = reader.ReadLine();
      TargetName = reader.ReadLine();
      try {
        CopyFileChecked(files_, SourceName, TargetName);
      } catch (const std::exception&) {
        // One failed job never stops the others.
      }
    }
  } catch (const std::exception&) {
    // An unreadable list ends the reading; the result is still written.
  }
}

void CopyDriver::WriteResult() {
  try {
    // An empty result name means standard output, as it always has; with
    // none attached the line is lost quietly.
    TextWriter result = ResultFileName.empty() ? TextWriter::StandardOutput(files_)
                                               : TextWriter::Create(files_, ResultFileName);
    result.WriteLine(u"OK");
    result.Close();
  } catch (const std::exception&) {
    // An unwritable result file is not reported either.
  }
}

}  // namespace fp
