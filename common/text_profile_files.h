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
class TextProfileFiles final : public ProfileFiles {
 public:
  explicit TextProfileFiles(FileSystem& files) : files_(files) {}

  std::u16string ReadString(const std::u16string& file, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def) override;
  std::vector<std::u16string> ReadSectionKeys(const std::u16string& file,
                                              const std::u16string& section) override;
  bool WriteString(const std::u16string& file, const std::u16string& section,
                   const std::u16string& key, const std::u16string& value) override;

 private:
  FileSystem& files_;
};

// The system's profile services where it has them, otherwise TextProfileFiles
// over the real file system.
ProfileFiles& RealProfileFiles();

}  // namespace fp
