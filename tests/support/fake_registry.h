// A registry of the keys and values it is given, for tests.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace fp::test {

// A registry of the keys and values it is given. Keys are found by their
// exact path; a key that is not there does not open (as a key the user may
// not open with full access). Counts the keys it has open, so tests can see
// that every key is closed again.
class FakeRegistry : public Registry {
 public:
  // A value stored with another type than text.
  struct NonText {};

  // Adds the key (with no values) so that it opens.
  void AddKey(RegistryRoot root, const std::u16string& path) { keys_[{root, path}]; }
  // Adds a text value, and its key.
  void SetString(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                 const std::u16string& value) {
    keys_[{root, path}][name] = {true, value};
  }
  // Adds a value of a non-text type, and its key.
  void SetNonText(RegistryRoot root, const std::u16string& path, const std::u16string& name) {
    keys_[{root, path}][name] = {false, u""};
  }

  int OpenKeys() const { return open_keys_; }
  int OpenedKeys() const { return opened_keys_; }

  std::unique_ptr<RegistryKey> OpenKey(RegistryRoot root, const std::u16string& path) override;

 private:
  // name -> (is text, value)
  using Values = std::map<std::u16string, std::pair<bool, std::u16string>>;
  class Key;

  std::map<std::pair<RegistryRoot, std::u16string>, Values> keys_;
  int open_keys_ = 0;
  int opened_keys_ = 0;
};

}  // namespace fp::test
