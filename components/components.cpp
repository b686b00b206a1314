// Components: named objects in an ownership tree.

#include "components/components.h"

#include <algorithm>

#include "base/strings.h"

namespace fp {
namespace {

// Keeps components in a tree where each owner's list and its children's owner pointers must agree.
// Construction enters a component in its owner's list and destruction takes it out again, while an
// owner that goes first cuts the link before it frees a child. Names are checked against that same
// list, so uniqueness reaches only as far as one owner.
bool IsIdentStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool IsValidIdent(std::u16string_view name) {
  if (name.empty() || !IsIdentStart(name[0])) return false;
  // The first character has passed by now, so skipping it is valid even for a one-character name:
  // "_1" is accepted, "1a" is not.
  return std::all_of(name.begin() + 1, name.end(),
                     [](char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); });
}

}  // namespace

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    // With its owner cleared, the child's destructor does not search this list, from which it has
    // already been popped. Children created as A, B, C go as C, B, A.
    last->owner_ = nullptr;
    delete last;
  }
}

const ClassInfo& TComponent::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TComponent>(u"TComponent", &TPersistent::StaticClass())
          .Text(u"Name", TypeKind::tkUString, &TComponent::Name, &TComponent::SetName)
          .Ordinal(u"Tag", TypeKind::tkInteger, &TComponent::Tag,
                   [](TComponent& c, int64_t v) { c.SetTag(static_cast<int32_t>(v)); })
          .Build();
  return info;
}

void TComponent::SetName(const std::u16string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name)) {
    throw EComponentError(FormatText(u"'%s' is not a valid component name", {name}));
  }
  // Unnamed components skip the comparison, so an owner can hold several of them.
  if (owner_ && !name.empty()) {
    for (const TComponent* sibling : owner_->components_) {
      // Leaving out the component itself allows a change of case only, such as "edit1" to "Edit1".
      if (sibling != this && SameTextAscii(sibling->name_, name)) {
        throw EComponentError(FormatText(u"A component named %s already exists", {name}));
      }
    }
  }
  name_ = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EComponentError(
        FormatText(u"List index out of bounds (%s)", {U16(std::to_string(index))}));
  }
  return components_[static_cast<size_t>(index)];
}

const ClassInfo& TApplication::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TApplication>(u"TApplication", &TComponent::StaticClass()).Build();
  return info;
}

TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace fp
