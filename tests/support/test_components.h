// A small user interface built through the public component model.
#pragma once

// A small user interface built through the public component model the way a
// host program publishes its own classes.

#include <cstdint>
#include <string>

#include "components/components.h"
#include "components/string_list.h"

namespace fp::test {

// A form, or any component with a caption.
class TForm : public TComponent {
 public:
  using TComponent::TComponent;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  const std::u16string& Caption() const { return caption_; }
  void SetCaption(const std::u16string& value) { caption_ = value; }

 private:
  std::u16string caption_;
};

class TLabel : public TForm {
 public:
  using TForm::TForm;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  const std::u16string& Hint() const { return hint_; }
  void SetHint(const std::u16string& value) { hint_ = value; }

 private:
  std::u16string hint_;
};

// Caption, an integer Width and a Boolean Enabled.
class TButton : public TForm {
 public:
  using TForm::TForm;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  int32_t Width() const { return width_; }
  void SetWidth(int32_t value) { width_ = value; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

 private:
  int32_t width_ = 75;
  bool enabled_ = true;
};

// Items: a string-list property whose setter copies.
class TListBox : public TComponent {
 public:
  using TComponent::TComponent;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  TStringList& Items() { return items_; }
  void SetItems(const TPersistent* value) { items_.Assign(value); }

 private:
  TStringList items_;
};

// Lines: a string-list property published with a reader only.
class TMemo : public TComponent {
 public:
  using TComponent::TComponent;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  TStringList& Lines() { return lines_; }

 private:
  TStringList lines_;
};

// An object that is not a string list.
class TFont : public TPersistent {
 public:
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  std::u16string name = u"Tahoma";
  int32_t size = 8;

  void Assign(const TPersistent* source) override;
};

// Font: an object property of another class than TStringList.
class TPanel : public TForm {
 public:
  using TForm::TForm;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  TFont& Font() { return font_; }
  void SetFont(const TPersistent* value) { font_.Assign(value); }

 private:
  TFont font_;
};

// One property of every other kind.
class TGauge : public TComponent {
 public:
  using TComponent::TComponent;
  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  std::u16string short_text = u"short";  // tkString
  std::u16string ansi_text = u"ansi";    // tkLString
  std::u16string wide_text = u"wide";    // tkWString
  int32_t count = 7;                     // tkInteger
  int64_t big = 8;                       // tkInt64
  int64_t letter = 'a';                  // tkChar
  int64_t wide_letter = 'b';             // tkWChar
  int64_t style = 0;                     // tkSet
  int64_t kind = 1;                      // tkEnumeration
};

}  // namespace fp::test
