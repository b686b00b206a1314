// An INI file by name over the profile services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/profile_files.h"

namespace fp {

// An INI file by name over the profile services. Creating one touches no
// file; every read and write goes to the file as it is at that moment.
class IniFile {
 public:
  IniFile(ProfileFiles& profiles, std::u16string file_name);

  const std::u16string& FileName() const { return file_name_; }

  // The value, or def when the key is missing.
  std::u16string ReadString(const std::u16string& section, const std::u16string& key,
                            const std::u16string& def);

  // The value read by the strict integer rule (convert.h), or def when the
  // key is missing, empty or not such a number.
  int32_t ReadInteger(const std::u16string& section, const std::u16string& key, int32_t def);

  // ReadInteger with def as 0/1: any non-zero number is true.
  bool ReadBool(const std::u16string& section, const std::u16string& key, bool def);

  // The key names of section, in file order.
  std::vector<std::u16string> ReadSection(const std::u16string& section);

  // Writes the value; raises EIniFileException "Unable to write to <file>"
  // with the system's reason when the write is refused.
  void WriteString(const std::u16string& section, const std::u16string& key,
                   const std::u16string& value);

 private:
  ProfileFiles& profiles_;
  std::u16string file_name_;
};

}  // namespace fp
