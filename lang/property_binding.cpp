// How dotted paths such as Form1.Button1.Caption reach live properties.
#include <memory>

#include "base/convert.h"
#include "base/strings.h"
#include "lang/lang.h"

namespace fp {

bool TLanguage::StringProperty(const PropInfo& Info) {
  const TypeKind kind = Info.Kind();
  return kind == TypeKind::tkString || kind == TypeKind::tkLString || kind == TypeKind::tkWString;
}

bool TLanguage::IntegerProperty(const PropInfo& Info) { return Info.Kind() == TypeKind::tkInteger; }

bool TLanguage::IsLastSegment(std::u16string_view Path) {
  return Path.find(u'.') == std::u16string_view::npos;
}

void TLanguage::SplitFirstSegment(std::u16string& Path, std::u16string& Segment) {
  const size_t dot = Path.find(u'.');
  if (dot == std::u16string::npos) {
    Segment = Path;
    Path.clear();
  } else {
    Segment = Path.substr(0, dot);
    Path.erase(0, dot + 1);
  }
  Path = Trim(Path);
  Segment = Trim(Segment);
}

TComponent* TLanguage::FindOwnedComponent(TComponent* AParent, std::u16string_view Name) {
  if (!AParent) return nullptr;
  for (int i = 0; i < AParent->ComponentCount(); ++i) {
    TComponent* child = AParent->Components(i);
    if (SameTextAscii(child->Name(), Name)) return child;
  }
  return nullptr;
}

std::u16string TLanguage::GetPropertyText(TComponent& AComponent,
                                          std::u16string_view PropertyName) {
  const PropInfo* info = GetPropInfo(AComponent, PropertyName);
  return info ? GetPropText(AComponent, *info) : std::u16string();
}

void TLanguage::SetPropertyText(TComponent* AComponent, std::u16string_view PropertyName,
                                const std::u16string& Value, std::u16string_view Separator) {
  if (!AComponent) return;
  const PropInfo* info = GetPropInfo(*AComponent, PropertyName);
  if (!info) return;
  if (StringProperty(*info)) {
    SetPropText(*AComponent, *info, Value);
  } else if (IntegerProperty(*info)) {
    SetOrdProp(*AComponent, *info, StrToInt(Value));
  } else {
    AssignListValue(*AComponent, *info, Value, Separator);
  }
}

// A value of one item is written as text, anything else as a list. The list
// only ever lives for the write: an object property copies it, and every
// other kind ignores it (see SetObjectProp), so a text property given several
// items, such as a caption holding the separator, keeps its old text.
void TLanguage::AssignListValue(TComponent& AComponent, const PropInfo& Info, std::u16string Value,
                                std::u16string_view Separator) {
  const auto list = std::make_unique<TStringList>();
  if (!Separator.empty()) {
    for (size_t at = Value.find(Separator); at != std::u16string::npos;
         at = Value.find(Separator)) {
      list->Add(Trim(std::u16string_view(Value).substr(0, at)));
      Value.erase(0, at + Separator.size());
    }
  }
  const std::u16string rest = Trim(Value);
  if (!rest.empty()) list->Add(rest);
  if (list->Count() == 1) {
    // The untrimmed rest, not the item: a value without a separator keeps its
    // blanks, and one that ends in the separator leaves an empty rest.
    SetPropText(AComponent, Info, Value);
  } else {
    SetObjectProp(AComponent, Info, list.get());
  }
}

void TLanguage::ApplyTranslation(std::u16string Path, std::u16string Value,
                                 std::u16string_view Separator,
                                 const TLanguageNotifyEvent& OnTranslate) {
  Path = Trim(Path);
  TComponent* component = &Application();
  if (Path.empty()) return;
  std::u16string segment;
  while (!IsLastSegment(Path)) {
    SplitFirstSegment(Path, segment);
    component = FindOwnedComponent(component, segment);
  }
  if (!component || Value.empty()) return;
  if (OnTranslate) {
    const std::u16string old_value = GetPropertyText(*component, Path);
    OnTranslate(this, component, Path, old_value, Value);
  }
  std::u16string name;
  SplitFirstSegment(Path, name);
  SetPropertyText(component, name, Value, Separator);
}

}  // namespace fp
