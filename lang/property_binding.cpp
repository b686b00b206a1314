// How dotted paths such as Form1.Button1.Caption reach live properties.
#include <memory>

#include "base/convert.h"
#include "base/strings.h"
#include "lang/lang.h"

namespace fp {

bool TLanguage::StringProperty(const PropInfo& info) {
  const TypeKind kind = info.Kind();
  return kind == TypeKind::tkString || kind == TypeKind::tkLString || kind == TypeKind::tkWString;
}

bool TLanguage::IntegerProperty(const PropInfo& info) { return info.Kind() == TypeKind::tkInteger; }

bool TLanguage::IsLastSegment(std::u16string_view path) {
  return path.find(u'.') == std::u16string_view::npos;
}

void TLanguage::SplitFirstSegment(std::u16string& path, std::u16string& segment) {
  const size_t dot = path.find(u'.');
  if (dot == std::u16string::npos) {
    segment = path;
    path.clear();
  } else {
    segment = path.substr(0, dot);
    path.erase(0, dot + 1);
  }
  path = Trim(path);
  segment = Trim(segment);
}

TComponent* TLanguage::FindOwnedComponent(TComponent* parent, std::u16string_view name) {
  if (!parent) return nullptr;
  for (int i = 0; i < parent->ComponentCount(); ++i) {
    TComponent* child = parent->Components(i);
    if (SameTextAscii(child->Name(), name)) return child;
  }
  return nullptr;
}

std::u16string TLanguage::GetPropertyText(TComponent& component,
                                          std::u16string_view property_name) {
  const PropInfo* info = GetPropInfo(component, property_name);
  return info ? GetPropText(component, *info) : std::u16string();
}

void TLanguage::SetPropertyText(TComponent* component, std::u16string_view property_name,
                                const std::u16string& value, std::u16string_view separator) {
  if (!component) return;
  const PropInfo* info = GetPropInfo(*component, property_name);
  if (!info) return;
  if (StringProperty(*info)) {
    SetPropText(*component, *info, value);
  } else if (IntegerProperty(*info)) {
    SetOrdProp(*component, *info, StrToInt(value));
  } else {
    AssignListValue(*component, *info, value, separator);
  }
}

// A value of one item is written as text, anything else as a list. The list
// only ever lives for the write: an object property copies it, and every
// other kind ignores it (see SetObjectProp), so a text property given several
// items, such as a caption holding the separator, keeps its old text.
void TLanguage::AssignListValue(TComponent& component, const PropInfo& info, std::u16string value,
                                std::u16string_view separator) {
  const auto list = std::make_unique<TStringList>();
  if (!separator.empty()) {
    for (size_t at = value.find(separator); at != std::u16string::npos;
         at = value.find(separator)) {
      list->Add(Trim(std::u16string_view(value).substr(0, at)));
      value.erase(0, at + separator.size());
    }
  }
  const std::u16string rest = Trim(value);
  if (!rest.empty()) list->Add(rest);
  if (list->Count() == 1) {
    // The untrimmed rest, not the item: a value without a separator keeps its
    // blanks, and one that ends in the separator leaves an empty rest.
    SetPropText(component, info, value);
  } else {
    SetObjectProp(component, info, list.get());
  }
}

void TLanguage::ApplyTranslation(std::u16string path, std::u16string value,
                                 std::u16string_view separator,
                                 const TLanguageNotifyEvent& on_translate) {
  path = Trim(path);
  TComponent* component = &Application();
  if (path.empty()) return;
  std::u16string segment;
  while (!IsLastSegment(path)) {
    SplitFirstSegment(path, segment);
    component = FindOwnedComponent(component, segment);
  }
  if (!component || value.empty()) return;
  if (on_translate) {
    const std::u16string old_value = GetPropertyText(*component, path);
    on_translate(this, component, path, old_value, value);
  }
  std::u16string name;
  SplitFirstSegment(path, name);
  SetPropertyText(component, name, value, separator);
}

}  // namespace fp
