// Which earlier job of a list writes a folder entry, kept without names.

#include "transaction/target_index.h"

#include <string>

namespace fp {
namespace {

// Finds a job by a hash of the folder entry it writes. KeyOf lays out the folder's identity and
// the leaf as bytes and hashes them twice, under different seed pairs; Find and Set then work on
// that 128-bit key alone. Since no name is kept to compare, equal keys count as the same entry.
// Keys are comparable only between indexes with the same seeds.
uint64_t RotateLeft(uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

// SipHash-2-4: a keyed hash whose outputs cannot be steered without the key.
class SipHash {
 public:
  SipHash(uint64_t k0, uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  // Hashing changes the state set up by the constructor, so an object serves for one call; KeyOf
  // makes a fresh one for each half.
  uint64_t Of(std::string_view bytes) {
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) Block(Load(bytes.substr(i, 8)));
    // The length takes the top byte and the up to seven leftover bytes the rest. For 26 bytes, 24
    // go through the loop, two land at shifts 0 and 8, and 26 sits on top.
    uint64_t last = static_cast<uint64_t>(bytes.size() & 0xFF) << 56;
    for (size_t i = whole; i < bytes.size(); ++i) {
      last |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
    }
    Block(last);
    v2_ ^= 0xFF;
    for (int i = 0; i < 4; ++i) Round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t Load(std::string_view eight) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
      value |= static_cast<uint64_t>(static_cast<unsigned char>(eight[i])) << (8 * i);
    }
    return value;
  }
  void Block(uint64_t m) {
    v3_ ^= m;
    Round();
    Round();
    v0_ ^= m;
  }
  void Round() {
    v0_ += v1_;
    v1_ = RotateLeft(v1_, 13);
    v1_ ^= v0_;
    v0_ = RotateLeft(v0_, 32);
    v2_ += v3_;
    v3_ = RotateLeft(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = RotateLeft(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = RotateLeft(v1_, 17);
    v1_ ^= v2_;
    v2_ = RotateLeft(v2_, 32);
  }

  uint64_t v0_, v1_, v2_, v3_;
};

void Append(std::string* bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

}  // namespace

TargetIndex::Key TargetIndex::KeyOf(const FileId& folder, std::u16string_view leaf) const {
  std::string bytes;
  bytes.reserve(24 + 2 * leaf.size());
  // These three numbers always take 24 bytes, so the leaf needs no separator and different entries
  // cannot give the same bytes.
  Append(&bytes, folder.volume);
  Append(&bytes, folder.high);
  Append(&bytes, folder.low);
  for (const char16_t c : leaf) {
    // Both halves of each unit are hashed as given, without case folding, so leaves differing only
    // in case get different keys.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return {SipHash(seeds_[0], seeds_[1]).Of(bytes), SipHash(seeds_[2], seeds_[3]).Of(bytes)};
}

size_t TargetIndex::Find(const Key& key) const {
  const auto found = jobs_.find(key);
  return found == jobs_.end() ? npos : found->second;
}

// A later job replaces an earlier one under the same key. Job numbers must fit in 32 bits.
void TargetIndex::Set(const Key& key, size_t job) { jobs_[key] = static_cast<uint32_t>(job); }

}  // namespace fp
