// The hidden names beside a target for a job's staged copy and old file.

#include "transaction/stage_name.h"

#include <string_view>

#include "platform/file_system.h"

namespace fp {
namespace {

// Builds and recognises the hidden names purely as text, without touching the file system.
// Building writes a 64-bit key as fixed-width hex between the prefix and one of two suffixes,
// behind the target's folder. Recognising goes through DigitsOf, which accepts exactly that form.
// Both sides share these constants, so changing one also changes which already recorded names are
// still accepted.
constexpr std::u16string_view kPrefix = u".fp-";
constexpr std::u16string_view kStageSuffix = u".new";
constexpr std::u16string_view kBackupSuffix = u".old";
constexpr size_t kDigits = 16;

std::u16string Hex(uint64_t key) {
  std::u16string digits(kDigits, u'0');
  // Filled from the last digit back, so leading zeros stay: key 0x2F gives fourteen zeros, then
  // 2f.
  for (size_t i = kDigits; i-- > 0; key >>= 4) {
    digits[i] = u"0123456789abcdef"[key & 0xF];
  }
  return digits;
}

std::u16string_view FolderPart(std::u16string_view target) {
  const size_t last = target.find_last_of(PathDelimiters());
  return last == std::u16string_view::npos ? std::u16string_view() : target.substr(0, last + 1);
}

// The digits of a leaf of the form prefix, digits, suffix; empty when it is
// not of that form.
std::u16string_view DigitsOf(std::u16string_view leaf, std::u16string_view suffix) {
  // The exact length is needed besides both ends: it fixes the number of digits and keeps the
  // substr below within the leaf.
  if (leaf.size() != kPrefix.size() + kDigits + suffix.size() || !leaf.starts_with(kPrefix) ||
      !leaf.ends_with(suffix)) {
    return {};
  }
  const std::u16string_view digits = leaf.substr(kPrefix.size(), kDigits);
  for (const char16_t c : digits) {
    // Upper case is refused because Hex writes lower case, so a key has one spelling.
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return {};
  }
  return digits;
}

}  // namespace

std::u16string FolderOfName(const std::u16string& name) { return std::u16string(FolderPart(name)); }

std::u16string FolderForIdentity(const std::u16string& folder) {
  if (folder.empty()) return u".";
  if (folder.size() == 1) return folder;
  // A separator before the final one means that cutting would change the name, so "//" stays
  // whole, while "a/b/" becomes "a/b".
  if (PathDelimiters().find(folder[folder.size() - 2]) != std::u16string_view::npos) return folder;
  return folder.substr(0, folder.size() - 1);
}

std::u16string StageLeaf(uint64_t key) {
  return std::u16string(kPrefix) + Hex(key) + std::u16string(kStageSuffix);
}

// Widened before the shift, as shifting a 32-bit value by 32 is undefined. Tag 1 and number 2 give
// 0x0000000100000002.
uint64_t ListKey(uint32_t tag, uint32_t number) { return uint64_t{tag} << 32 | number; }

std::u16string ListPrefix(const std::u16string& stage) {
  const std::u16string_view leaf = std::u16string_view(stage).substr(FolderPart(stage).size());
  // Callers must check for the empty result: used as a prefix, it would match every leaf.
  if (DigitsOf(leaf, kStageSuffix).empty()) return {};
  return std::u16string(leaf.substr(0, kPrefix.size() + kDigits / 2));
}

bool IsStageLeaf(std::u16string_view leaf) { return !DigitsOf(leaf, kStageSuffix).empty(); }

StageNames StageNamesFor(const std::u16string& target, uint64_t key) {
  const std::u16string base =
      std::u16string(FolderPart(target)) + std::u16string(kPrefix) + Hex(key);
  return {base + std::u16string(kStageSuffix), base + std::u16string(kBackupSuffix)};
}

bool AreStageNamesFor(const std::u16string& target, const std::u16string& stage,
                      const std::u16string& backup) {
  const std::u16string_view folder = FolderPart(target);
  if (target.size() == folder.size()) return false;  // a folder is never a target
  const std::u16string_view stage_view(stage);
  const std::u16string_view backup_view(backup);
  // The folder is compared as text, so another spelling of the same folder is refused. What
  // follows it cannot lead into a subfolder, since DigitsOf allows no separator there.
  if (!stage_view.starts_with(folder) || !backup_view.starts_with(folder)) return false;
  const std::u16string_view stage_digits = DigitsOf(stage_view.substr(folder.size()), kStageSuffix);
  const std::u16string_view backup_digits =
      DigitsOf(backup_view.substr(folder.size()), kBackupSuffix);
  // Testing one side for empty is enough, since equal digits make the other non-empty too.
  return !stage_digits.empty() && stage_digits == backup_digits;
}

}  // namespace fp
