// Class information and published properties of the component model.

#include "components/class_info.h"

#include "base/strings.h"
#include "components/persistent.h"

namespace fp {

// Makes properties reachable by name at run time, through callables stored per class. A ClassInfo
// links to its parent's, and a lookup such as GetPropInfo climbs that chain to a PropInfo, which
// the caller then hands to the Get and Set functions together with the instance. Registration lets
// in only accessors that fit the kind, so those functions can mostly tell from a missing accessor
// that a read or write does not apply.
const ClassInfo& TObject::StaticClass() {
  static const ClassInfo info(u"TObject", nullptr);
  return info;
}

// ClassType() is virtual, so a TStringList held as a TObject still reports TStringList.
const std::u16string& TObject::ClassName() const { return ClassType().Name(); }

ClassInfo::ClassInfo(std::u16string name, const ClassInfo* parent)
    : name_(std::move(name)), parent_(parent) {}

// Classes are told apart by the address of their ClassInfo, not by name, so a second ClassInfo
// with the same name would not match. A class also counts as inheriting from itself.
bool ClassInfo::InheritsFrom(const ClassInfo& other) const {
  for (const ClassInfo* c = this; c; c = c->parent_) {
    if (c == &other) return true;
  }
  return false;
}

const PropInfo* ClassInfo::FindProperty(std::u16string_view name) const {
  // Starting at this class lets a property registered here hide one of the same name on a parent.
  for (const ClassInfo* c = this; c; c = c->parent_) {
    for (const auto& prop : c->properties_) {
      // The pointer leads into the class's vector, so registering another property on that class
      // later can invalidate it.
      if (SameTextAscii(prop.name_, name)) return &prop;
    }
  }
  return nullptr;
}

PropInfo& ClassInfo::Add(std::u16string name, TypeKind kind) {
  if (name.empty()) throw std::invalid_argument("a published property needs a name");
  PropInfo& prop = properties_.emplace_back();
  prop.name_ = std::move(name);
  prop.kind_ = kind;
  return prop;
}

void ClassInfo::AddText(std::u16string name, TypeKind kind, PropInfo::TextReader read,
                        PropInfo::TextWriter write) {
  // Checked before Add, so a refused registration leaves no half-filled entry behind.
  if (!IsTextKind(kind)) throw std::invalid_argument("not a text kind");
  PropInfo& prop = Add(std::move(name), kind);
  prop.read_text_ = std::move(read);
  prop.write_text_ = std::move(write);
}

void ClassInfo::AddOrdinal(std::u16string name, TypeKind kind, PropInfo::OrdinalReader read,
                           PropInfo::OrdinalWriter write) {
  if (!IsOrdinalKind(kind)) throw std::invalid_argument("not an ordinal kind");
  PropInfo& prop = Add(std::move(name), kind);
  prop.read_ordinal_ = std::move(read);
  prop.write_ordinal_ = std::move(write);
}

void ClassInfo::AddObject(std::u16string name, PropInfo::ObjectReader read,
                          PropInfo::ObjectWriter write) {
  PropInfo& prop = Add(std::move(name), TypeKind::tkClass);
  prop.read_object_ = std::move(read);
  prop.write_object_ = std::move(write);
}

void ClassInfo::AddOther(std::u16string name, TypeKind kind) {
  // Without accessors these kinds would register but silently read as empty, 0 or nullptr.
  if (IsTextKind(kind) || IsOrdinalKind(kind) || kind == TypeKind::tkClass) {
    throw std::invalid_argument("this kind is published with its accessors");
  }
  Add(std::move(name), kind);
}

bool IsTextKind(TypeKind kind) {
  return kind == TypeKind::tkString || kind == TypeKind::tkLString || kind == TypeKind::tkWString ||
         kind == TypeKind::tkUString;
}

bool IsOrdinalKind(TypeKind kind) {
  return kind == TypeKind::tkInteger || kind == TypeKind::tkChar || kind == TypeKind::tkWChar ||
         kind == TypeKind::tkEnumeration || kind == TypeKind::tkSet || kind == TypeKind::tkInt64;
}

const PropInfo* GetPropInfo(const TObject& instance, std::u16string_view name) {
  return instance.ClassType().FindProperty(name);
}

std::u16string GetPropText(const TObject& instance, const PropInfo& prop) {
  // Calling an empty std::function would throw, hence the test first.
  return prop.read_text_ ? prop.read_text_(instance) : std::u16string();
}

void SetPropText(TObject& instance, const PropInfo& prop, const std::u16string& value) {
  if (prop.write_text_) prop.write_text_(instance, value);
}

int64_t GetOrdProp(const TObject& instance, const PropInfo& prop) {
  return prop.read_ordinal_ ? prop.read_ordinal_(instance) : 0;
}

void SetOrdProp(TObject& instance, const PropInfo& prop, int64_t value) {
  if (prop.write_ordinal_) prop.write_ordinal_(instance, value);
}

TPersistent* GetObjectProp(TObject& instance, const PropInfo& prop) {
  return prop.read_object_ ? prop.read_object_(instance) : nullptr;
}

void SetObjectProp(TObject& instance, const PropInfo& prop, const TPersistent* value) {
  if (prop.kind_ != TypeKind::tkClass) return;
  if (prop.write_object_) {
    prop.write_object_(instance, value);
  } else if (TPersistent* target = GetObjectProp(instance, prop)) {
    target->Assign(value);
  }
}

}  // namespace fp
