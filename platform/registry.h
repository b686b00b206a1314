// The registry service: the values the program reads.
#pragma once

#include <memory>
#include <string>

namespace fp {

// The two hives the program reads from.
enum class RegistryRoot { kCurrentUser, kLocalMachine };

// An open registry key. Destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // The text value name as stored: environment references are not expanded
  // and the text ends at its first NUL. A value that does not exist or holds
  // no data reads as empty text. A value of any other type than text raises
  // ERegistryException "Invalid data type for '<name>'".
  virtual std::u16string ReadString(const std::u16string& name) = 0;
};

// The system registry, reached only by opening existing keys.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the existing key path under root for reading and writing (full
  // access, KEY_ALL_ACCESS); path is taken from the root of the hive, and a
  // leading "\" is allowed. Never creates a key: nullptr when the key does
  // not exist or cannot be opened with that access. Never throws. Where the
  // system has no registry, no key ever opens.
  virtual std::unique_ptr<RegistryKey> OpenKey(RegistryRoot root, const std::u16string& path) = 0;
};

// The running system's registry.
Registry& RealRegistry();

}  // namespace fp
