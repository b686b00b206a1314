// The profile (INI) file service, as the system's profile functions treat files.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace fp {

// Profile (INI) files, the way the system's profile functions treat them: a
// line "[name]" opens a section, "key=value" lines give values, section and
// key names compare without regard to case, blanks around values are removed
// and one matching pair of single or double quotes around a value is dropped.
// A file that does not exist reads as empty. Nothing is cached: every call
// reads the file as it is now. Files are named in full (Windows looks for a
// bare name in its own directory). Lines before the first section belong to
// a section with an empty name; a "[" line without "]" is ignored; of two
// sections or keys with the same name the first wins.
class ProfileFiles {
 public:
  virtual ~ProfileFiles() = default;

  // The value of key in section, or def when the file, section or key is
  // missing (a line without "=" has no value); def loses trailing blanks and
  // a pair of quotes around it the same way. Blanks around section and key
  // do not count. Values longer than 2047 characters come back cut to 2047.
  virtual std::u16string ReadString(const std::u16string& file, const std::u16string& section,
                                    const std::u16string& key, const std::u16string& def) = 0;

  // The key names of section, in file order, duplicates included; empty when
  // there is none. Lines without "=", empty names and names starting with ";"
  // are not keys.
  virtual std::vector<std::u16string> ReadSectionKeys(const std::u16string& file,
                                                      const std::u16string& section) = 0;

  // Writes value under key in section, creating the section, the key or the
  // file as needed and leaving every other line as it was. A new key goes
  // after the last entry of its section (before blank lines that end it); a
  // new section goes at the end of the file. Fails with the system's reason
  // when the write was refused (also when an existing file cannot be read,
  // which would lose its lines).
  virtual FileResult WriteString(const std::u16string& file, const std::u16string& section,
                                 const std::u16string& key, const std::u16string& value) = 0;
};

// The system's own profile services, or nullptr where the system has none
// (POSIX systems); there the program's own reader and writer, which keeps the
// same rules, stands in (common/text_profile_files.h).
ProfileFiles* SystemProfileFiles();

}  // namespace fp
