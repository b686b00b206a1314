// An INI file by name over the profile services.

#include "common/ini_file.h"

#include "base/convert.h"
#include "base/exceptions.h"

namespace fp {

// Only a reference to profiles is kept, so it must outlive this object.
IniFile::IniFile(ProfileFiles& profiles, std::u16string file_name)
    : profiles_(profiles), file_name_(std::move(file_name)) {}

std::u16string IniFile::ReadString(const std::u16string& section, const std::u16string& key,
                                   const std::u16string& def) {
  return profiles_.ReadString(file_name_, section, key, def);
}

int32_t IniFile::ReadInteger(const std::u16string& section, const std::u16string& key,
                             int32_t def) {
  int32_t value = def;
  // A missing key is read as empty text, which is no number, and so ends in def like a malformed
  // value. Returning def on failure leaves nothing resting on what the parse did to value.
  return TryStrToInt(ReadString(section, key, u""), &value) ? value : def;
}

bool IniFile::ReadBool(const std::u16string& section, const std::u16string& key, bool def) {
  // With def true a missing key reads as 1 and gives true; "0" gives false, and a word such as
  // "yes" is no number and falls back to def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::u16string> IniFile::ReadSection(const std::u16string& section) {
  return profiles_.ReadSectionKeys(file_name_, section);
}

void IniFile::WriteString(const std::u16string& section, const std::u16string& key,
                          const std::u16string& value) {
  if (const FileResult written = profiles_.WriteString(file_name_, section, key, value); !written) {
    throw EIniFileException(FormatText(u"Unable to write to %s", {file_name_}), written.error());
  }
}

}  // namespace fp
