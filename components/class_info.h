// Class information and published properties of the component model.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fp {

class ClassInfo;
class TPersistent;

// The kinds a published property can be of. What the property access below
// does with a property depends on its kind only.
enum class TypeKind {
  tkUnknown,
  tkInteger,      // 32-bit integer
  tkChar,         // one ANSI character
  tkEnumeration,  // enumerations, Boolean among them
  tkFloat,
  tkString,  // short string
  tkSet,
  tkClass,    // an object
  tkMethod,   // an event
  tkWChar,    // one UTF-16 character
  tkLString,  // ANSI string
  tkWString,  // wide string
  tkVariant,
  tkInterface,
  tkInt64,
  tkUString,  // UTF-16 string: the kind of ordinary texts (Caption, Text, Hint, Name)
};

// The root of every class that publishes properties. ClassType() names the
// object's most derived class as registered; every class with a ClassInfo of
// its own overrides it.
class TObject {
 public:
  virtual ~TObject() = default;
  static const ClassInfo& StaticClass();
  virtual const ClassInfo& ClassType() const { return StaticClass(); }
  const std::u16string& ClassName() const;
};

// One published property: its name, its kind and how to reach its value.
// Which accessors are set depends on the kind: text kinds (tkString,
// tkLString, tkWString, tkUString) read and write text, the ordinal kinds
// (tkInteger, tkChar, tkWChar, tkEnumeration, tkSet, tkInt64) read and write a
// number, tkClass reads the object and takes an object to copy from; the other
// kinds (tkFloat, tkMethod, tkInterface, tkVariant) are published by name and
// kind only. A property without a writer is read-only.
class PropInfo {
 public:
  using TextReader = std::function<std::u16string(const TObject&)>;
  using TextWriter = std::function<void(TObject&, const std::u16string&)>;
  using OrdinalReader = std::function<int64_t(const TObject&)>;
  using OrdinalWriter = std::function<void(TObject&, int64_t)>;
  using ObjectReader = std::function<TPersistent*(TObject&)>;
  // Must copy from the object it is handed (typically through Assign) and
  // never keep it: the caller may free it right after the write.
  using ObjectWriter = std::function<void(TObject&, const TPersistent*)>;

  const std::u16string& Name() const { return name_; }
  TypeKind Kind() const { return kind_; }

 private:
  friend class ClassInfo;
  friend std::u16string GetPropText(const TObject&, const PropInfo&);
  friend void SetPropText(TObject&, const PropInfo&, const std::u16string&);
  friend int64_t GetOrdProp(const TObject&, const PropInfo&);
  friend void SetOrdProp(TObject&, const PropInfo&, int64_t);
  friend TPersistent* GetObjectProp(TObject&, const PropInfo&);
  friend void SetObjectProp(TObject&, const PropInfo&, const TPersistent*);

  std::u16string name_;
  TypeKind kind_ = TypeKind::tkUnknown;
  TextReader read_text_;
  TextWriter write_text_;
  OrdinalReader read_ordinal_;
  OrdinalWriter write_ordinal_;
  ObjectReader read_object_;
  ObjectWriter write_object_;
};

// A registered class: its name, its parent and the properties it publishes
// itself. Built once per class, typically in a function-local static that
// the class's StaticClass() returns (see ClassBuilder).
class ClassInfo {
 public:
  ClassInfo(std::u16string name, const ClassInfo* parent);

  const std::u16string& Name() const { return name_; }
  const ClassInfo* Parent() const { return parent_; }
  // The properties this class publishes itself, in registration order.
  const std::vector<PropInfo>& OwnProperties() const { return properties_; }
  bool InheritsFrom(const ClassInfo& other) const;

  // The published property of that name on this class or the nearest parent
  // that publishes one; names match without regard to ASCII case. nullptr
  // when there is none.
  const PropInfo* FindProperty(std::u16string_view name) const;

  // Registration. Each raises std::invalid_argument when the kind does not
  // belong to the accessor group or the name is empty.
  void AddText(std::u16string name, TypeKind kind, PropInfo::TextReader read,
               PropInfo::TextWriter write);
  void AddOrdinal(std::u16string name, TypeKind kind, PropInfo::OrdinalReader read,
                  PropInfo::OrdinalWriter write);
  // Without a writer, a written object is copied into the object the reader
  // gives (through Assign), so no property ever keeps an object it is handed.
  void AddObject(std::u16string name, PropInfo::ObjectReader read, PropInfo::ObjectWriter write);
  void AddOther(std::u16string name, TypeKind kind);

 private:
  PropInfo& Add(std::u16string name, TypeKind kind);

  std::u16string name_;
  const ClassInfo* parent_;
  std::vector<PropInfo> properties_;
};

// Kind groups.
bool IsTextKind(TypeKind kind);     // tkString, tkLString, tkWString, tkUString
bool IsOrdinalKind(TypeKind kind);  // tkInteger, tkChar, tkWChar, tkEnumeration, tkSet, tkInt64

// The published property of that name on the object's class, or nullptr.
const PropInfo* GetPropInfo(const TObject& instance, std::u16string_view name);

// Property access by kind. Reading a kind that has no text gives empty text;
// writes a kind cannot take, or to a read-only property, are ignored and
// leave the property as it was. Errors raised by a property's own reader or
// writer pass through unchanged.
//
// Text: the value of a text kind; empty for every other kind.
std::u16string GetPropText(const TObject& instance, const PropInfo& prop);
void SetPropText(TObject& instance, const PropInfo& prop, const std::u16string& value);
// Ordinal: the number of an ordinal kind; 0 for every other kind.
int64_t GetOrdProp(const TObject& instance, const PropInfo& prop);
void SetOrdProp(TObject& instance, const PropInfo& prop, int64_t value);
// Object: a tkClass property gets the object handed to it copied in (never
// kept); every other kind ignores it, since none can hold an object.
TPersistent* GetObjectProp(TObject& instance, const PropInfo& prop);
void SetObjectProp(TObject& instance, const PropInfo& prop, const TPersistent* value);

// Typed registration for a class C: readers and writers are any callables
// taking C (member function pointers included), so a host publishes its own
// classes without casts:
//
//   const ClassInfo& TLabel::StaticClass() {
//     static const ClassInfo info = ClassBuilder<TLabel>(u"TLabel", &TComponent::StaticClass())
//         .Text(u"Caption", TypeKind::tkUString, &TLabel::Caption, &TLabel::SetCaption)
//         .Build();
//     return info;
//   }
template <class C>
class ClassBuilder {
 public:
  ClassBuilder(std::u16string name, const ClassInfo* parent) : info_(std::move(name), parent) {}

  template <class Read, class Write>
  ClassBuilder& Text(std::u16string_view name, TypeKind kind, Read read, Write write) {
    info_.AddText(
        std::u16string(name), kind,
        [read](const TObject& o) { return std::u16string(std::invoke(read, Self(o))); },
        [write](TObject& o, const std::u16string& v) { std::invoke(write, Self(o), v); });
    return *this;
  }
  template <class Read>
  ClassBuilder& ReadOnlyText(std::u16string_view name, TypeKind kind, Read read) {
    info_.AddText(
        std::u16string(name), kind,
        [read](const TObject& o) { return std::u16string(std::invoke(read, Self(o))); }, nullptr);
    return *this;
  }
  template <class Read, class Write>
  ClassBuilder& Ordinal(std::u16string_view name, TypeKind kind, Read read, Write write) {
    info_.AddOrdinal(
        std::u16string(name), kind,
        [read](const TObject& o) { return static_cast<int64_t>(std::invoke(read, Self(o))); },
        [write](TObject& o, int64_t v) { std::invoke(write, Self(o), v); });
    return *this;
  }
  // write receives (C&, const TPersistent* source) and must copy from source.
  template <class Read, class Write>
  ClassBuilder& Object(std::u16string_view name, Read read, Write write) {
    info_.AddObject(
        std::u16string(name),
        [read](TObject& o) -> TPersistent* { return std::invoke(read, Self(o)); },
        [write](TObject& o, const TPersistent* v) { std::invoke(write, Self(o), v); });
    return *this;
  }
  // An object property written by assigning into the object read.
  template <class Read>
  ClassBuilder& Object(std::u16string_view name, Read read) {
    info_.AddObject(
        std::u16string(name),
        [read](TObject& o) -> TPersistent* { return std::invoke(read, Self(o)); }, nullptr);
    return *this;
  }
  ClassBuilder& Other(std::u16string name, TypeKind kind) {
    info_.AddOther(std::move(name), kind);
    return *this;
  }

  ClassInfo Build() { return std::move(info_); }

 private:
  // The object a property of C is used on is always a C: the property was
  // found on its own class or a parent. A ClassInfo hung on the wrong class
  // is a host's mistake, raised rather than followed.
  static C& Self(TObject& o) {
    if (auto* self = dynamic_cast<C*>(&o)) return *self;
    throw std::logic_error("published property used on an object of another class");
  }
  static const C& Self(const TObject& o) {
    if (auto* self = dynamic_cast<const C*>(&o)) return *self;
    throw std::logic_error("published property used on an object of another class");
  }

  ClassInfo info_;
};

}  // namespace fp
