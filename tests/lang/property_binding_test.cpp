// Tests of binding translated texts to published properties.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "base/unicode.h"
#include "common/text_profile_files.h"
#include "lang/lang.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"
#include "tests/support/test_components.h"

namespace fp {
namespace {

using test::TButton;
using test::TForm;
using test::TGauge;
using test::TLabel;
using test::TListBox;
using test::TMemo;
using test::TPanel;

// Opens the binding to the tests.
class TBinding : public TLanguage {
 public:
  // The using-declarations below re-export members of TLanguage as public ones, which compiles
  // only while TLanguage keeps them at least protected. A test can then call a single step, such
  // as the path split, without going through a language file.
  TBinding() : TLanguage(nullptr, RealProfileFiles(), RealFileSystem()) {}
  using TLanguage::ApplyTranslation;
  using TLanguage::FindOwnedComponent;
  using TLanguage::IsLastSegment;
  using TLanguage::SplitFirstSegment;
};

// Form1 (owned by the application) owning a label, a button, a list box, a
// memo, a panel and a gauge.
class PropertyBinding : public testing::Test {
 protected:
  // The starting texts Main, Label, OK and Old are what the tests compare against when a call must
  // change nothing, so changing one here means changing those checks too.
  PropertyBinding() {
    form = new TForm(&Application());
    form->SetName(u"Form1");
    form->SetCaption(u"Main");
    label = Add<TLabel>(u"Label1");
    label->SetCaption(u"Label");
    button = Add<TButton>(u"Button1");
    button->SetCaption(u"OK");
    list_box = Add<TListBox>(u"ListBox1");
    list_box->Items().Add(u"Old");
    memo = Add<TMemo>(u"Memo1");
    panel = Add<TPanel>(u"Panel1");
    gauge = Add<TGauge>(u"Gauge1");
  }
  // Only the form is deleted by hand, because the other components were constructed with it as
  // their owner. The application object outlives the fixture, so the Tag that one of the tests
  // sets to 5 and 16 is put back to 0 for the tests that follow.
  ~PropertyBinding() override {
    delete form;
    Application().SetTag(0);
  }

  // T needs a constructor that takes its owner. The name is given right after construction because
  // the binding finds components by name under their owner. The returned pointer is for use only;
  // the form owns the component.
  template <class T>
  T* Add(const char16_t* name) {
    auto* component = new T(form);
    component->SetName(name);
    return component;
  }

  // The hook is the last parameter, so a test that passes one must also spell out the separator,
  // even when it is the usual semicolon.
  void Apply(const std::u16string& path, const std::u16string& value,
             const std::u16string& separator = u";", const TLanguageNotifyEvent& hook = {}) {
    binding.ApplyTranslation(path, value, separator, hook);
  }

  // Its address is what a hook receives as the sender.
  TBinding binding;
  // These pointers are set in the constructor body and stay valid until the destructor deletes the
  // form.
  TForm* form;
  TLabel* label;
  TButton* button;
  TListBox* list_box;
  TMemo* memo;
  TPanel* panel;
  TGauge* gauge;
};

// SplitFirstSegment works on its arguments in place: the first segment is cut off the path and
// stored in the second argument, and the path keeps the rest. From " Form1 . Button1" the segment
// becomes "Form1" and the path "Button1", both trimmed.
TEST_F(PropertyBinding, SplitsPathsIntoTrimmedSegments) {
  struct SplitCase {
    const char16_t* path;
    const char16_t* segment;
    const char16_t* rest;
  };
  const SplitCase cases[] = {
      {u"Form1.Button1.Caption", u"Form1", u"Button1.Caption"},
      {u" Form1 . Button1", u"Form1", u"Button1"},
      {u" Caption ", u"Caption", u""},
      {u".Caption", u"", u"Caption"},
      {u"Form1.", u"Form1", u""},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    // The junk value shows that the segment is overwritten even when the result is empty, as for
    // ".Caption" and for the empty path.
    std::u16string path = c.path, segment = u"junk";
    TBinding::SplitFirstSegment(path, segment);
    EXPECT_EQ(segment, c.segment) << Utf16ToUtf8(c.path);
    EXPECT_EQ(path, c.rest) << Utf16ToUtf8(c.path);
  }
  // A path is on its last segment when it has no dot left, so the empty path counts as last too.
  EXPECT_TRUE(TBinding::IsLastSegment(u"Caption"));
  EXPECT_TRUE(TBinding::IsLastSegment(u""));
  EXPECT_FALSE(TBinding::IsLastSegment(u"Form1.Caption"));
}

TEST_F(PropertyBinding, FindsOwnedComponentsWithoutRegardToCase) {
  EXPECT_EQ(TBinding::FindOwnedComponent(&Application(), u"FORM1"), form);
  EXPECT_EQ(TBinding::FindOwnedComponent(form, u"button1"), button);
  EXPECT_EQ(TBinding::FindOwnedComponent(form, u"Missing"), nullptr);
  // A null owner is allowed and simply finds nothing.
  EXPECT_EQ(TBinding::FindOwnedComponent(nullptr, u"Form1"), nullptr);
  // Ownership, not the path so far, decides: the label is not the button's.
  EXPECT_EQ(TBinding::FindOwnedComponent(button, u"Label1"), nullptr);
}

TEST_F(PropertyBinding, SetsPropertiesAlongDottedPaths) {
  Apply(u"Form1.Button1.Caption", u"Cancel");
  EXPECT_EQ(button->Caption(), u"Cancel");
  // Case and outer blanks are ignored in each segment, so the path still reaches the same property
  // as the one above.
  Apply(u"  FORM1.button1.caption ", u"Abort");
  EXPECT_EQ(button->Caption(), u"Abort");
  Apply(u"Form1 . Label1 . Hint", u"Tip");
  EXPECT_EQ(label->Hint(), u"Tip");
  Apply(u"Form1.Caption", u"Window");
  EXPECT_EQ(form->Caption(), u"Window");
  // Integer values may be written in hexadecimal with a dollar sign: $1F is 1 * 16 + 15 = 31.
  Apply(u"Form1.Button1.Width", u"$1F");
  EXPECT_EQ(button->Width(), 31);
  // The conversion accepts a leading blank and a minus sign.
  Apply(u"Form1.Button1.Width", u" -12");
  EXPECT_EQ(button->Width(), -12);
}

// Each path breaks off somewhere else: at an unknown component, an unknown property, an empty
// middle segment or nothing at all. "Button1.Caption" fails because the search starts at the
// application, which owns Form1 but not Button1.
TEST_F(PropertyBinding, SkipsWhatItCannotFind) {
  const char16_t* paths[] = {
      u"Form1.Missing.Caption",
      u"Missing.Button1.Caption",
      u"Form1.Button1.Missing",
      u"Form1.Button1.Caption.Extra",
      u"Button1.Caption",
      u"Form1..Caption",
      u"",
      u"  ",
  };
  // The paths must be skipped silently, as an exception from one of them would end the test as
  // failed.
  for (const char16_t* path : paths) Apply(path, u"X");
  EXPECT_EQ(button->Caption(), u"OK");
  EXPECT_EQ(form->Caption(), u"Main");
  EXPECT_EQ(label->Caption(), u"Label");
}

// With a single segment there is no component to descend to, so the property is looked up on the
// application itself.
TEST_F(PropertyBinding, OneSegmentPathsNameTheApplicationsOwnProperties) {
  Apply(u"Caption", u"X");  // the application publishes no Caption
  EXPECT_EQ(form->Caption(), u"Main");
  Apply(u"Tag", u"5");
  EXPECT_EQ(Application().Tag(), 5);
  // The lower-case name still finds Tag, and $10 is 16.
  Apply(u"tag", u"$10");
  EXPECT_EQ(Application().Tag(), 16);
}

TEST_F(PropertyBinding, IntegerPropertiesRaiseTheConversionError) {
  try {
    Apply(u"Form1.Button1.Width", u"abc");
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // sees only what Apply raises.
    FAIL() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"'abc' is not a valid integer value");
  }
  // The fixture sets no width, so 75 is the width a new button starts with. The conversion fails
  // before the property is touched.
  EXPECT_EQ(button->Width(), 75);
}

TEST_F(PropertyBinding, TheHookSeesOldAndNewValueAndMayChangeIt) {
  struct Call {
    TObject* sender;
    TComponent* component;
    std::u16string property, old_value, new_value;
  };
  std::vector<Call> calls;
  auto hook = [&](TObject* sender, TComponent* component, const std::u16string& property,
                  const std::u16string& old_value, std::u16string& new_value) {
    // The values are copied before the hook alters new_value, so the record holds "Go" while the
    // button gets "Go!". The last parameter is a plain reference, which is how a hook's change
    // reaches the property.
    calls.push_back({sender, component, property, old_value, new_value});
    new_value += u"!";
  };
  Apply(u"Form1.Button1.caption", u"Go", u";", hook);
  // ASSERT is used because the lines below index into the vector.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].sender, &binding);
  EXPECT_EQ(calls[0].component, button);
  // The hook gets the name as the path spells it, not as the class publishes it.
  EXPECT_EQ(calls[0].property, u"caption");
  EXPECT_EQ(calls[0].old_value, u"OK");
  EXPECT_EQ(calls[0].new_value, u"Go");
  EXPECT_EQ(button->Caption(), u"Go!");

  // Non-text properties show an empty old text.
  Apply(u"Form1.Button1.Width", u"1", u";",
        [&](TObject* sender, TComponent* component, const std::u16string& property,
            const std::u16string& old_value, std::u16string& new_value) {
          calls.push_back({sender, component, property, old_value, new_value});
          // The text is converted to a number only after the hook has run, so the width becomes 11
          // and not the 1 given in the call.
          new_value = u"11";
        });
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].old_value, u"");
  EXPECT_EQ(button->Width(), 11);

  // An empty value changes nothing and is not shown to the hook; neither is
  // a path that leads nowhere.
  Apply(u"Form1.Button1.Caption", u"", u";", hook);
  Apply(u"Form1.Missing.Caption", u"X", u";", hook);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(button->Caption(), u"Go!");
}

TEST_F(PropertyBinding, ErrorsOfTheHookAndOfSettersPassToTheCaller) {
  // An empty value from the caller is dropped before the hook is asked, but one emptied by the
  // hook goes on to the conversion. That is why the width raises an error here instead of being
  // left alone.
  auto empty_it = [](TObject*, TComponent*, const std::u16string&, const std::u16string&,
                     std::u16string& value) { value.clear(); };
  try {
    Apply(u"Form1.Button1.Width", u"5", u";", empty_it);
    FAIL() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"'' is not a valid integer value");
  }
  // The hook runs before the setter, so its exception leaves the caption as it was.
  auto fail = [](TObject*, TComponent*, const std::u16string&, const std::u16string&,
                 std::u16string&) { throw EInOutError(u"hook failed"); };
  EXPECT_THROW(Apply(u"Form1.Button1.Caption", u"X", u";", fail), EInOutError);
  EXPECT_EQ(button->Caption(), u"OK");
  // The Name setter refuses "1st", and its error passes through the binding with the old name
  // still in place.
  EXPECT_THROW(Apply(u"Form1.Button1.Name", u"1st"), EComponentError);
  EXPECT_EQ(button->Name(), u"Button1");
  try {
    // The value splits into two items, so it is assigned as a string list, which a font cannot
    // take.
    Apply(u"Form1.Panel1.Font", u"Arial;10");
    FAIL() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"Cannot assign a TStringList to a TFont");
  }
}

// How a value becomes a list and what each kind of property makes of it.
TEST_F(PropertyBinding, SplitsListValuesAtTheSeparator) {
  using Items = std::vector<std::u16string>;
  struct ListCase {
    const char16_t* value;
    const char16_t* separator;
    Items items;  // the list box's items afterwards
  };
  // A separator ends an item, so a trailing one adds no further empty item: "Red;;Blue;" gives
  // Red, an empty item and Blue, and ";;" gives two empty items rather than three. Items are
  // trimmed, as " Green" shows. The number of items then decides: exactly one is passed as text,
  // while none or several are passed as a list.
  const ListCase cases[] = {
      {u"Red; Green;Blue", u";", {u"Red", u"Green", u"Blue"}},
      {u"Red;;Blue;", u";", {u"Red", u"", u"Blue"}},
      {u";;", u";", {u"", u""}},
      {u"Red", u";", {u"Old"}},   // one item goes as text, which a list ignores
      {u"Red;", u";", {u"Old"}},  // also one item
      {u";", u";", {u"Old"}},     // one empty item
      {u"   ", u";", {}},         // no item: the empty list clears the property
      {u"a, b", u", ", {u"a", u"b"}},
      {u"a;b", u"", {u"Old"}},  // an empty separator never occurs
  };
  for (const auto& c : cases) {
    // The list is reset for each row, since rows that expect "Old" would otherwise see the items
    // of the row before.
    list_box->Items().Clear();
    list_box->Items().Add(u"Old");
    Apply(u"Form1.ListBox1.Items", c.value, c.separator);
    EXPECT_EQ(list_box->Items().Items(), c.items) << Utf16ToUtf8(c.value);
  }
  // An object property without a setter of its own is copied into too.
  Apply(u"Form1.Memo1.Lines", u"one;two");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(memo->Lines().Items(), (Items{u"one", u"two"}));
}

TEST_F(PropertyBinding, TextPropertiesTakeOneItemAsTextAndKeepTheirValueForMore) {
  struct TextCase {
    const char16_t* value;
    const char16_t* caption;     // tkUString
    const char16_t* short_text;  // tkString
  };
  // With one item, the caption gets the text left after the last separator: "Hello;" leaves an
  // empty text and "Hello; " leaves one blank. The short string gets the whole value instead,
  // separators included, however many items it holds.
  const TextCase cases[] = {
      {u" Hello ", u" Hello ", u" Hello "},
      {u"Hello;", u"", u"Hello;"},
      {u"Hello; ", u" ", u"Hello; "},
      {u"A;B", u"OK", u"A;B"},  // several items: a text property cannot take the list
      {u" ; ", u" ", u" ; "},
  };
  for (const auto& c : cases) {
    // Both properties start afresh in each row, because "A;B" must be seen to leave the caption at
    // OK.
    button->SetCaption(u"OK");
    gauge->short_text = u"short";
    Apply(u"Form1.Button1.Caption", c.value);
    Apply(u"Form1.Gauge1.ShortText", c.value);
    EXPECT_EQ(button->Caption(), c.caption) << Utf16ToUtf8(c.value);
    EXPECT_EQ(gauge->short_text, c.short_text) << Utf16ToUtf8(c.value);
  }
  // The other two string kinds behave like the short string and take the value unsplit.
  Apply(u"Form1.Gauge1.AnsiText", u"x;y");
  Apply(u"Form1.Gauge1.WideText", u"x;y");
  EXPECT_EQ(gauge->ansi_text, u"x;y");
  EXPECT_EQ(gauge->wide_text, u"x;y");
}

TEST_F(PropertyBinding, OtherKindsLeaveTheirValueAlone) {
  // The three values stand for one item, two items and no item, so each property is tried with
  // text, with a filled list and with an empty list.
  for (const char16_t* value : {u"1", u"0;1", u"  "}) {
    Apply(u"Form1.Button1.Enabled", value);
    Apply(u"Form1.Gauge1.Big", value);
    Apply(u"Form1.Gauge1.Letter", value);
    Apply(u"Form1.Gauge1.Style", value);
    Apply(u"Form1.Gauge1.Ratio", value);
    Apply(u"Form1.Gauge1.OnChange", value);
  }
  EXPECT_TRUE(button->Enabled());
  EXPECT_EQ(gauge->big, 8);
  EXPECT_EQ(gauge->letter, 'a');
  EXPECT_EQ(gauge->style, 0);
}

TEST(LanguageClassFunctions, ClassifyPropertyKinds) {
  // A null owner is enough here, as no path is looked up; the gauge lives on the stack.
  TGauge gauge(nullptr);
  const char16_t* string_props[] = {u"ShortText", u"AnsiText", u"WideText"};
  for (const char16_t* name : string_props) {
    // The result of GetPropInfo is dereferenced unchecked, so a name listed here must be one the
    // gauge publishes.
    EXPECT_TRUE(TLanguage::StringProperty(*GetPropInfo(gauge, name))) << Utf16ToUtf8(name);
    EXPECT_FALSE(TLanguage::IntegerProperty(*GetPropInfo(gauge, name))) << Utf16ToUtf8(name);
  }
  // Name holds text but is of the kind tkUString, which StringProperty does not count. The caption
  // and the short string are treated differently above along the same line.
  EXPECT_FALSE(TLanguage::StringProperty(*GetPropInfo(gauge, u"Name")));  // tkUString
  EXPECT_TRUE(TLanguage::IntegerProperty(*GetPropInfo(gauge, u"Count")));
  EXPECT_TRUE(TLanguage::IntegerProperty(*GetPropInfo(gauge, u"Tag")));
  // These kinds belong to neither group, so both questions must be answered with no.
  for (const char16_t* name : {u"Big", u"Letter", u"Kind", u"Ratio", u"Data"}) {
    EXPECT_FALSE(TLanguage::StringProperty(*GetPropInfo(gauge, name))) << Utf16ToUtf8(name);
    EXPECT_FALSE(TLanguage::IntegerProperty(*GetPropInfo(gauge, name))) << Utf16ToUtf8(name);
  }
}

}  // namespace
}  // namespace fp
