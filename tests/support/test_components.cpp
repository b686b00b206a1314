// A small user interface built through the public component model.

#include "tests/support/test_components.h"

namespace fp::test {

// Built once, on the first call, and valid until the program ends. The parent's StaticClass() runs
// inside the initializer, so a parent's description is always ready before its child's; the other
// classes here follow the same pattern.
const ClassInfo& TForm::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TForm>(u"TForm", &TComponent::StaticClass())
          .Text(u"Caption", TypeKind::tkUString, &TForm::Caption, &TForm::SetCaption)
          .Build();
  return info;
}

const ClassInfo& TLabel::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TLabel>(u"TLabel", &TForm::StaticClass())
          .Text(u"Hint", TypeKind::tkUString, &TLabel::Hint, &TLabel::SetHint)
          .Build();
  return info;
}

const ClassInfo& TButton::StaticClass() {
  // Ordinals arrive as int64_t. Width keeps the low 32 bits, so 4294967301 is stored as 5; for
  // Enabled every value but 0 means true, so writing 2 reads back as true.
  static const ClassInfo info =
      ClassBuilder<TButton>(u"TButton", &TForm::StaticClass())
          .Ordinal(u"Width", TypeKind::tkInteger, &TButton::Width,
                   [](TButton& b, int64_t v) { b.SetWidth(static_cast<int32_t>(v)); })
          .Ordinal(u"Enabled", TypeKind::tkEnumeration, &TButton::Enabled,
                   [](TButton& b, int64_t v) { b.SetEnabled(v != 0); })
          .Build();
  return info;
}

const ClassInfo& TListBox::StaticClass() {
  // The reader hands out the address of the list inside the list box, so it is valid only while
  // that list box lives. Writing goes through SetItems(), which leaves the list object in place
  // and changes its contents.
  static const ClassInfo info =
      ClassBuilder<TListBox>(u"TListBox", &TComponent::StaticClass())
          .Object(
              u"Items", [](TListBox& l) -> TPersistent* { return &l.Items(); }, &TListBox::SetItems)
          .Build();
  return info;
}

const ClassInfo& TMemo::StaticClass() {
  // With no writer given, Lines can be changed only through the list object the reader returns.
  static const ClassInfo info =
      ClassBuilder<TMemo>(u"TMemo", &TComponent::StaticClass())
          .Object(u"Lines", [](TMemo& m) -> TPersistent* { return &m.Lines(); })
          .Build();
  return info;
}

const ClassInfo& TFont::StaticClass() {
  // Publishes no properties: name and size are plain members that travel only through Assign().
  static const ClassInfo info = ClassBuilder<TFont>(u"TFont", &TPersistent::StaticClass()).Build();
  return info;
}

void TFont::Assign(const TPersistent* source) {
  // The cast gives null for a null source as well as for an object of another class, so both go on
  // to the base class.
  if (const auto* font = dynamic_cast<const TFont*>(source)) {
    name = font->name;
    size = font->size;
    return;
  }
  TPersistent::Assign(source);
}

const ClassInfo& TPanel::StaticClass() {
  // SetFont() ends in TFont::Assign(), so a value that is not a TFont is left to
  // TPersistent::Assign().
  static const ClassInfo info =
      ClassBuilder<TPanel>(u"TPanel", &TForm::StaticClass())
          .Object(
              u"Font", [](TPanel& p) -> TPersistent* { return &p.Font(); }, &TPanel::SetFont)
          .Build();
  return info;
}

const ClassInfo& TGauge::StaticClass() {
  // Makes a reader and a writer from a pointer to member. Both capture that pointer by value, so
  // they stay usable after this function's locals are gone.
  auto text = [](std::u16string TGauge::*field) {
    return std::pair([field](const TGauge& g) { return g.*field; },
                     [field](TGauge& g, const std::u16string& v) { g.*field = v; });
  };
  auto ordinal = [](auto TGauge::*field) {
    return std::pair([field](const TGauge& g) { return static_cast<int64_t>(g.*field); },
                     [field](TGauge& g, int64_t v) {
                       // g.*field is an lvalue, so decltype yields a reference type, and the
                       // reference has to be stripped to get the type to cast to. For count that
                       // is int32_t; the other ordinals are int64_t and keep the value whole, so a
                       // letter written as 300 stays 300.
                       g.*field = static_cast<std::remove_reference_t<decltype(g.*field)>>(v);
                     });
  };
  const auto [short_read, short_write] = text(&TGauge::short_text);
  const auto [ansi_read, ansi_write] = text(&TGauge::ansi_text);
  const auto [wide_read, wide_write] = text(&TGauge::wide_text);
  const auto [count_read, count_write] = ordinal(&TGauge::count);
  const auto [big_read, big_write] = ordinal(&TGauge::big);
  const auto [letter_read, letter_write] = ordinal(&TGauge::letter);
  const auto [wide_letter_read, wide_letter_write] = ordinal(&TGauge::wide_letter);
  const auto [style_read, style_write] = ordinal(&TGauge::style);
  const auto [kind_read, kind_write] = ordinal(&TGauge::kind);
  // The pairs above are made anew on each call, but only those of the first call reach info. The
  // last four properties are published with a name and a kind alone: they have no reader or
  // writer, and TGauge has no fields for them.
  static const ClassInfo info =
      ClassBuilder<TGauge>(u"TGauge", &TComponent::StaticClass())
          .Text(u"ShortText", TypeKind::tkString, short_read, short_write)
          .Text(u"AnsiText", TypeKind::tkLString, ansi_read, ansi_write)
          .Text(u"WideText", TypeKind::tkWString, wide_read, wide_write)
          .Ordinal(u"Count", TypeKind::tkInteger, count_read, count_write)
          .Ordinal(u"Big", TypeKind::tkInt64, big_read, big_write)
          .Ordinal(u"Letter", TypeKind::tkChar, letter_read, letter_write)
          .Ordinal(u"WideLetter", TypeKind::tkWChar, wide_letter_read, wide_letter_write)
          .Ordinal(u"Style", TypeKind::tkSet, style_read, style_write)
          .Ordinal(u"Kind", TypeKind::tkEnumeration, kind_read, kind_write)
          .Other(u"Ratio", TypeKind::tkFloat)
          .Other(u"OnChange", TypeKind::tkMethod)
          .Other(u"Source", TypeKind::tkInterface)
          .Other(u"Data", TypeKind::tkVariant)
          .Build();
  return info;
}

}  // namespace fp::test
