// Profile files kept by the program itself, with the rules of the system's.
#pragma once

#include <string>
#include <vector>

#include "platform/profile_files.h"

namespace fp {

class FileSystem;

// Profile files kept by the program itself, in the text encoding of every
// other text file, with the rules of the system's profile functions (see
// ProfileFiles). It stands in where the system has no profile services and
// works the same on every system.
//
// Files are read as a stream, so memory stays small for a file of any size
// (a write holds the file's bytes once, since it writes them back over it).
// A byte-order mark is skipped at the start of the file only; anywhere else
// U+FEFF is an ordinary character of a name, whether written or asked for.
// Of each line, the first kLineHead bytes from its first non-blank one are
// read. A longer line is still a section header when a "]" follows its "[",
// and its last non-blank character still closes a quoted value; but a
// section or key name that does not end within those bytes matches no asked
// name and is not listed.
class TextProfileFiles final : public ProfileFiles {
 public:
  // Bytes of a line that are read (see above).
  static constexpr size_t kLineHead = size_t{64} * 1024;
  // WriteString refuses a section header or "key=" longer than this many
  // bytes, which could not be read back as names.
  static constexpr size_t kLongestWrittenName = size_t{32} * 1024;

  explicit TextProfileFiles(FileSystem& files) : files_(files) {}

  std::u16string ReadString(const std::u16string& file, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def) override;
  std::vector<std::u16string> ReadSectionKeys(const std::u16string& file,
                                              const std::u16string& section) override;
  FileResult WriteString(const std::u16string& file, const std::u16string& section,
                         const std::u16string& key, const std::u16string& value) override;

 private:
  FileSystem& files_;
};

// The system's profile services where it has them, otherwise TextProfileFiles
// over the real file system.
ProfileFiles& RealProfileFiles();

}  // namespace fp
