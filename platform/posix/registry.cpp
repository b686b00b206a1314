// POSIX keeps no registry.

#include "platform/registry.h"

namespace fp {
namespace {

// This system keeps no registry: every key is missing.
class PosixRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> OpenKey(RegistryRoot, const std::u16string&) override {
    return nullptr;
  }
};

}  // namespace

Registry& RealRegistry() {
  static PosixRegistry registry;
  return registry;
}

}  // namespace fp
