// Components: named objects in an ownership tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exceptions.h"
#include "components/persistent.h"

namespace fp {

// A component name that is not an identifier or already taken.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// A named object in an ownership tree. A component created with an owner is
// appended to the owner's list of components and freed with it (the owned
// ones last first, after the owner's own class parts are gone); a component
// freed on its own leaves its owner's list. Own unowned components yourself
// (for example through std::unique_ptr); never also own one that has an
// owner. Publishes Name (tkUString) and Tag (tkInteger).
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  const std::u16string& Name() const { return name_; }
  // Empty, or an identifier (an ASCII letter or "_", then ASCII letters,
  // digits and "_") that no other component of the same owner bears, compared
  // without regard to ASCII case. Raises EComponentError otherwise.
  void SetName(const std::u16string& name);

  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // Raises EComponentError "List index out of bounds (<index>)".
  TComponent* Components(int index) const;

 protected:
  // Frees the owned components now; for a class whose own parts those
  // components use while they go.
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  std::u16string name_;
  int32_t tag_ = 0;
};

// The root of the ownership tree: the components it owns are the program's
// forms. Publishes nothing beyond Name and Tag.
class TApplication : public TComponent {
 public:
  TApplication() : TComponent(nullptr) {}

  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }
};

// The process's application object; lives until the process ends and frees
// whatever it still owns then.
TApplication& Application();

}  // namespace fp
