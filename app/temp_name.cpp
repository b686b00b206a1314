// The single-file replace's temporary name beside its target.

#include "app/temp_name.h"

#include "platform/file_system.h"
#include "platform/name_limits.h"

namespace fp {

std::u16string TempNameFor(const std::u16string& target) {
  static constexpr std::u16string_view kSuffix = u".tmp";
  const size_t folder_end = target.find_last_of(PathDelimiters()) + 1;  // 0 when none
  std::u16string leaf = target.substr(folder_end);
  const size_t room = kLongestComponent - ComponentLength(kSuffix);
  while (!leaf.empty() && ComponentLength(leaf) > room) {
    // A surrogate pair goes as one character.
    const bool pair = leaf.size() >= 2 && leaf.back() >= 0xDC00 && leaf.back() <= 0xDFFF &&
                      leaf[leaf.size() - 2] >= 0xD800 && leaf[leaf.size() - 2] <= 0xDBFF;
    leaf.resize(leaf.size() - (pair ? 2 : 1));
  }
  return target.substr(0, folder_end) + leaf + std::u16string(kSuffix);
}

}  // namespace fp
