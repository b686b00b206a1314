// Tests of the component model: ownership, names, properties, string lists.

#include "components/components.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/exceptions.h"
#include "base/unicode.h"
#include "components/string_list.h"
#include "tests/support/test_components.h"

namespace fp {
namespace {

using test::TButton;
using test::TFont;
using test::TForm;
using test::TGauge;
using test::TLabel;
using test::TListBox;
using test::TMemo;
using test::TPanel;

// Counts how many of its kind are alive.
class TCounted : public TComponent {
 public:
  // The count is shared by the whole class, so the test compares it with plain numbers. That works
  // because each object adds one here and takes one off in its destructor.
  explicit TCounted(TComponent* owner) : TComponent(owner) { ++alive; }
  ~TCounted() override { --alive; }
  static inline int alive = 0;
};

TEST(Components, OwnerKeepsOrderAndFreesWhatItOwns) {
  // The form is held by a smart pointer so the test can end its life early. The raw pointers below
  // belong to their owners and must not be freed again once the owner is gone.
  auto form = std::make_unique<TForm>(nullptr);
  auto* a = new TCounted(form.get());
  auto* b = new TCounted(form.get());
  auto* c = new TCounted(a);
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->Components(0), a);
  EXPECT_EQ(form->Components(1), b);
  EXPECT_EQ(a->Components(0), c);
  EXPECT_EQ(c->Owner(), a);
  // Two components sit directly under the form, so 0 and 1 are its valid indexes. c counts under
  // a, not here.
  EXPECT_THROW(form->Components(2), EComponentError);

  delete a;  // leaves its owner's list and takes c with it
  // Three were alive. Deleting a removes a and the c it owns, 3 - 2 = 1, which leaves b.
  EXPECT_EQ(TCounted::alive, 1);
  ASSERT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(form->Components(0), b);

  form.reset();
  EXPECT_EQ(TCounted::alive, 0);
}

TEST(Components, NamesAreIdentifiersUniqueUnderTheirOwner) {
  TForm form(nullptr);
  auto* first = new TLabel(&form);
  auto* second = new TLabel(&form);
  first->SetName(u"Label1");
  second->SetName(u"Label2");
  // The search for duplicates has to pass over the component being renamed. Otherwise a change of
  // case would clash with its own old name.
  first->SetName(u"LABEL1");  // its own name in another case
  EXPECT_EQ(first->Name(), u"LABEL1");

  try {
    // Names are compared without regard to case, so label1 clashes with LABEL1. The message quotes
    // the name that was asked for, not the one already there.
    second->SetName(u"label1");
    FAIL() << "duplicate name taken";
  } catch (const EComponentError& error) {
    EXPECT_EQ(error.Message(), u"A component named label1 already exists");
  }
  // A leading digit, a space, a dot and a letter outside ASCII are each refused. The dot matters
  // beyond style, because translation paths such as Form1.Label1.Caption use it between their
  // parts.
  for (const char16_t* bad : {u"1abc", u"a b", u"a.b", u"Ä"}) {
    try {
      second->SetName(bad);
      FAIL() << "invalid name taken: " << Utf16ToUtf8(bad);
    } catch (const EComponentError& error) {
      EXPECT_EQ(error.Message(), u"'" + std::u16string(bad) + u"' is not a valid component name");
    }
  }
  // Five refused names later the old one is still there, so a name is checked before it is stored.
  EXPECT_EQ(second->Name(), u"Label2");
  // An empty name is accepted although it is no identifier; it takes the name away.
  second->SetName(u"");
  EXPECT_EQ(second->Name(), u"");
}

TEST(Components, PropertiesAreFoundWithoutRegardToCaseAndInherited) {
  TLabel label(nullptr);
  // The lookup ignores case, but the entry found reports the spelling it was published with.
  const PropInfo* caption = GetPropInfo(label, u"cAPTION");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->Name(), u"Caption");
  EXPECT_EQ(caption->Kind(), TypeKind::tkUString);
  ASSERT_NE(GetPropInfo(label, u"name"), nullptr);
  EXPECT_EQ(GetPropInfo(label, u"tag")->Kind(), TypeKind::tkInteger);
  // Null is the answer for a property the class does not publish, so callers test for it instead
  // of catching an error.
  EXPECT_EQ(GetPropInfo(label, u"Width"), nullptr);
  EXPECT_EQ(label.ClassName(), u"TLabel");
  EXPECT_TRUE(label.ClassType().InheritsFrom(TComponent::StaticClass()));

  // The application object publishes Name and Tag only.
  EXPECT_EQ(Application().ClassName(), u"TApplication");
  EXPECT_EQ(GetPropInfo(Application(), u"Caption"), nullptr);
  EXPECT_NE(GetPropInfo(Application(), u"Name"), nullptr);
  EXPECT_NE(GetPropInfo(Application(), u"Tag"), nullptr);
}

// What each kind does with text, numbers and objects.
TEST(Components, EachKindTakesWhatItCanAndIgnoresTheRest) {
  // Each row says what the property reads as text before any write, and which of the two setters
  // has an effect on it.
  struct KindCase {
    const char16_t* name;
    TypeKind kind;
    const char16_t* text_before;  // read as text
    bool takes_text;
    bool takes_number;
  };
  // Kinds that hold no text read as an empty string. The Name row expects Gauge1 because the loop
  // gives the gauge that name before reading.
  const KindCase cases[] = {
      {u"ShortText", TypeKind::tkString, u"short", true, false},
      {u"AnsiText", TypeKind::tkLString, u"ansi", true, false},
      {u"WideText", TypeKind::tkWString, u"wide", true, false},
      {u"Name", TypeKind::tkUString, u"Gauge1", true, false},
      {u"Count", TypeKind::tkInteger, u"", false, true},
      {u"Big", TypeKind::tkInt64, u"", false, true},
      {u"Letter", TypeKind::tkChar, u"", false, true},
      {u"WideLetter", TypeKind::tkWChar, u"", false, true},
      {u"Style", TypeKind::tkSet, u"", false, true},
      {u"Kind", TypeKind::tkEnumeration, u"", false, true},
      {u"Ratio", TypeKind::tkFloat, u"", false, false},
      {u"OnChange", TypeKind::tkMethod, u"", false, false},
      {u"Source", TypeKind::tkInterface, u"", false, false},
      {u"Data", TypeKind::tkVariant, u"", false, false},
  };
  TStringList list;
  list.Add(u"x");
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    // A new gauge for each row keeps the writes of one kind from showing up in the next.
    TGauge gauge(nullptr);
    gauge.SetName(u"Gauge1");
    const PropInfo* prop = GetPropInfo(gauge, c.name);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->Kind(), c.kind);
    EXPECT_EQ(GetPropText(gauge, *prop), c.text_before);

    // The starting number is read, not listed in the table: a kind that ignores the write only has
    // to return the same value afterwards.
    const int64_t number_before = GetOrdProp(gauge, *prop);
    SetOrdProp(gauge, *prop, 3);
    EXPECT_EQ(GetOrdProp(gauge, *prop), c.takes_number ? 3 : number_before);

    // The mismatch must pass silently, without an error. Count, for example, was set to 3 above
    // and still has to read 3.
    SetObjectProp(gauge, *prop, &list);  // no kind but tkClass can hold it
    EXPECT_EQ(GetPropText(gauge, *prop), c.text_before);
    EXPECT_EQ(GetOrdProp(gauge, *prop), c.takes_number ? 3 : number_before);

    SetPropText(gauge, *prop, u"New");
    EXPECT_EQ(GetPropText(gauge, *prop), c.takes_text ? u"New" : c.text_before);
  }
}

TEST(Components, ObjectPropertiesCopyWhatTheyAreHanded) {
  TListBox box(nullptr);
  // This item must be gone after the assignment, which shows that the contents are replaced and
  // not appended to.
  box.Items().Add(u"old");
  const PropInfo* items = GetPropInfo(box, u"items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->Kind(), TypeKind::tkClass);
  EXPECT_EQ(GetPropText(box, *items), u"");
  {
    auto list = std::make_unique<TStringList>();
    list->Add(u"a");
    list->Add(u"b");
    SetObjectProp(box, *items, list.get());
  }  // the handed list is gone; the property holds its own copy
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(box.Items().Items(), (std::vector<std::u16string>{u"a", u"b"}));
  SetPropText(box, *items, u"ignored");
  EXPECT_EQ(box.Items().Count(), 2);

  // A property published with a reader only is copied into as well.
  TMemo memo(nullptr);
  {
    TStringList list;
    list.Add(u"line");
    SetObjectProp(memo, *GetPropInfo(memo, u"Lines"), &list);
  }
  EXPECT_EQ(memo.Lines().Items(), std::vector<std::u16string>{u"line"});

  // Another class refuses a string list with the assignment error.
  TPanel panel(nullptr);
  TStringList list;
  try {
    // The refusal comes out of the property setter as an exception, and the font keeps its old
    // value.
    SetObjectProp(panel, *GetPropInfo(panel, u"Font"), &list);
    FAIL() << "a font took a string list";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"Cannot assign a TStringList to a TFont");
  }
  EXPECT_EQ(panel.Font().name, u"Tahoma");
}

TEST(StringList, AssignCopiesItemsAndSortingSettings) {
  TStringList source;
  source.SetSorted(true);
  source.SetDuplicates(TDuplicates::dupAccept);
  source.SetCaseSensitive(true);
  // Case-sensitive order puts B (0x42) before a (0x61), and accepting duplicates keeps both a's:
  // B, a, a, b.
  for (const char16_t* s : {u"b", u"a", u"B", u"a"}) source.Add(s);
  EXPECT_EQ(source.Items(), (std::vector<std::u16string>{u"B", u"a", u"a", u"b"}));

  TStringList copy;
  copy.Add(u"old");
  copy.Assign(&source);
  EXPECT_EQ(copy.Items(), source.Items());
  EXPECT_TRUE(copy.Sorted());
  EXPECT_EQ(copy.Duplicates(), TDuplicates::dupAccept);
  EXPECT_TRUE(copy.CaseSensitive());
  // A (0x41) landing in front of B shows that the copied settings are in force and not merely
  // reported.
  copy.Add(u"A");
  EXPECT_EQ(copy[0], u"A");

  // And back to an unsorted list: the copy keeps the source's order.
  TStringList plain;
  plain.Add(u"z");
  plain.Add(u"y");
  // If the copy stayed sorted, z and y would come out as y, z.
  copy.Assign(&plain);
  EXPECT_EQ(copy.Items(), (std::vector<std::u16string>{u"z", u"y"}));
  EXPECT_FALSE(copy.Sorted());

  TFont font;
  try {
    copy.Assign(&font);
    FAIL() << "a string list took a font";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"Cannot assign a TFont to a TStringList");
  }
  try {
    copy.Assign(nullptr);
    FAIL() << "a string list took nothing";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"Cannot assign a nil to a TStringList");
  }
}

TEST(StringList, SortedListsFollowTheirDuplicatesSetting) {
  TStringList list;
  list.SetSorted(true);
  EXPECT_EQ(list.Add(u"b"), 0);
  // Add returns the index of the item: a goes in at 0 and moves b to 1. The ignored B below
  // therefore returns 1, the place of the equal item.
  EXPECT_EQ(list.Add(u"a"), 0);
  EXPECT_EQ(list.Add(u"B"), 1);  // ignored: equal to "b" without regard to case
  EXPECT_EQ(list.Count(), 2);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add(u"A"), EStringListError);
  // c is no duplicate, so this error comes from asking for a position in a list that sets its own
  // order.
  EXPECT_THROW(list.Insert(0, u"c"), EStringListError);
  EXPECT_THROW(list[2], EStringListError);
  EXPECT_EQ(list.IndexOf(u"B"), 1);
}

}  // namespace
}  // namespace fp
