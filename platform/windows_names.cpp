// Rules of Windows file names that need no system call.

#include "platform/windows_names.h"

#include <array>

namespace fp {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// "\\?\" exactly: the one form the system passes on without any rewriting.
bool HasExtendedPrefix(std::u16string_view name) { return name.starts_with(u"\\\\?\\"); }

// "\\.\", "//./" and the NT object prefix "\??\": names the system hands to
// a device (or to the object manager) rather than to a file system.
bool HasDevicePrefix(std::u16string_view name) {
  if (name.size() < 4) return false;
  if (IsSeparator(name[0]) && IsSeparator(name[1]) && name[2] == u'.' && IsSeparator(name[3])) {
    return true;
  }
  return name.starts_with(u"\\??\\");
}

bool IsReservedDeviceBase(std::u16string_view base) {
  static constexpr std::array<std::u16string_view, 6> kPlain = {u"CON", u"PRN",    u"AUX",
                                                                u"NUL", u"CONIN$", u"CONOUT$"};
  for (const auto reserved : kPlain) {
    if (EqualsAsciiNoCase(base, reserved)) return true;
  }
  if (base.size() != 4) return false;
  const std::u16string_view stem = base.substr(0, 3);
  if (!EqualsAsciiNoCase(stem, u"COM") && !EqualsAsciiNoCase(stem, u"LPT")) return false;
  const char16_t digit = base[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
         digit == u'\u00B3';
}

}  // namespace

bool IsWindowsDeviceName(std::u16string_view full_name) {
  if (HasDevicePrefix(full_name)) return true;
  if (HasExtendedPrefix(full_name)) {
    const std::u16string_view rest = full_name.substr(4);
    const size_t separator = rest.find(u'\\');
    if (separator == std::u16string_view::npos) return true;  // "\\?\COM1", "\\?\C:"
    return EqualsAsciiNoCase(rest.substr(0, separator), u"GLOBALROOT");
  }
  size_t start = full_name.size();
  while (start > 0 && !IsSeparator(full_name[start - 1])) --start;
  std::u16string_view last = full_name.substr(start);
  // "C:NUL" is the device too: a drive-relative name has no separator.
  if (start == 0 && last.size() >= 2 && last[1] == u':') last.remove_prefix(2);
  std::u16string_view base = last.substr(0, last.find_first_of(u".:"));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  return IsReservedDeviceBase(base);
}

std::u16string ExtendedLengthName(std::u16string_view full_name) {
  std::u16string_view prefix;
  std::u16string_view rest;
  if (HasExtendedPrefix(full_name) || IsWindowsDeviceName(full_name)) {
    return std::u16string(full_name);
  }
  const bool drive = full_name.size() >= 3 && AsciiUpper(full_name[0]) >= u'A' &&
                     AsciiUpper(full_name[0]) <= u'Z' && full_name[1] == u':' &&
                     IsSeparator(full_name[2]);
  const bool share =
      full_name.size() >= 3 && IsSeparator(full_name[0]) && IsSeparator(full_name[1]);
  if (drive) {
    prefix = u"\\\\?\\";
    rest = full_name;
  } else if (share) {
    prefix = u"\\\\?\\UNC\\";
    rest = full_name.substr(2);
  } else {
    return std::u16string(full_name);
  }
  std::u16string result(prefix);
  result.reserve(prefix.size() + rest.size());
  for (const char16_t c : rest) result += c == u'/' ? u'\\' : c;
  return result;
}

size_t ExtendedLengthRootSize(std::u16string_view name) {
  if (!HasExtendedPrefix(name)) return 0;
  // The parts that make up the root: "UNC\server\share\" or one volume part
  // ("C:\", "Volume{...}\").
  const int parts = name.size() >= 8 && EqualsAsciiNoCase(name.substr(4, 4), u"UNC\\") ? 3 : 1;
  size_t end = 4;
  for (int part = 0; part < parts; ++part) {
    const size_t separator = name.find(u'\\', end);
    if (separator == std::u16string_view::npos) return part == parts - 1 ? name.size() : 0;
    end = separator + 1;
  }
  return end;
}

}  // namespace fp
