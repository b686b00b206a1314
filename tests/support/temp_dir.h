// A fresh temporary directory, removed with everything in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fp::test {

// A fresh, empty directory under the system's temporary folder, removed with
// everything in it when the object goes. Names are UTF-16, as everywhere in
// the program, and joined with the system's own separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::u16string& Path() const { return path_; }
  // Path() joined with a relative name such as u"a.txt".
  std::u16string operator/(std::u16string_view name) const;
  // The names of the files and folders directly in it, sorted.
  std::vector<std::u16string> Names() const;

 private:
  std::u16string path_;
};

// dir + separator + name.
std::u16string JoinPath(std::u16string_view dir, std::u16string_view name);

// Whole-file helpers over the real file system; they fail the current test
// (and return empty / false) when the file cannot be read or written.
void WriteFileBytes(const std::u16string& name, std::string_view bytes);
std::string ReadFileBytes(const std::u16string& name);
bool Exists(const std::u16string& name);

}  // namespace fp::test
