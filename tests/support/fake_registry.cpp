// A registry of the keys and values it is given, for tests.

#include "tests/support/fake_registry.h"

#include "base/exceptions.h"

namespace fp::test {

// An open key counts itself in and out through its constructor and destructor, also when an
// exception unwinds. It refers to the registry's own data, so it must not outlive the registry.
class FakeRegistry::Key : public RegistryKey {
 public:
  Key(const Values& values, int& open_keys) : values_(values), open_keys_(open_keys) {
    ++open_keys_;
  }
  ~Key() override { --open_keys_; }

  std::u16string ReadString(const std::u16string& name) override {
    const auto found = values_.find(name);
    if (found == values_.end()) return {};
    // The first half of a value tells whether it is text, the second holds the text.
    if (!found->second.first) {
      throw ERegistryException(FormatText(u"Invalid data type for '%s'", {name}));
    }
    return found->second.second;
  }

 private:
  const Values& values_;
  int& open_keys_;
};

std::unique_ptr<RegistryKey> FakeRegistry::OpenKey(RegistryRoot root, const std::u16string& path) {
  const auto found = keys_.find({root, path});
  if (found == keys_.end()) return nullptr;
  // This total only grows here, and a key that is not found does not count.
  ++opened_keys_;
  return std::make_unique<Key>(found->second, open_keys_);
}

}  // namespace fp::test
