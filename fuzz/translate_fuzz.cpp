// Fuzz target: translation files applied to a component tree.

// A translation file of arbitrary paths and values applied to a small
// component tree: it ends or raises one of the program's own errors, the
// tree keeps its shape, and a single well-formed entry lands on its property
// as the translation rules say.

#include <memory>
#include <string>
#include <vector>

#include "base/convert.h"
#include "base/exceptions.h"
#include "base/strings.h"
#include "common/text_profile_files.h"
#include "common/text_replace.h"
#include "fuzz/fuzz_check.h"
#include "lang/lang.h"
#include "platform/text_encoding.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/test_components.h"

namespace {

using fp::test::TButton;
using fp::test::TForm;
using fp::test::TGauge;
using fp::test::TLabel;
using fp::test::TListBox;
using fp::test::TPanel;

// Form1 owning Label1, Button1, ListBox1, Gauge1 and Panel1, which owns Label2.
struct Tree {
  Tree() {
    form = new TForm(&fp::Application());
    form->SetName(u"Form1");
    label = new TLabel(form);
    label->SetName(u"Label1");
    button = new TButton(form);
    button->SetName(u"Button1");
    (new TListBox(form))->SetName(u"ListBox1");
    (new TGauge(form))->SetName(u"Gauge1");
    auto* panel = new TPanel(form);
    panel->SetName(u"Panel1");
    (new TLabel(panel))->SetName(u"Label2");
  }
  ~Tree() { delete form; }

  // How many components each owner holds, depth first.
  static void Shape(const fp::TComponent& owner, std::vector<int>& shape) {
    shape.push_back(owner.ComponentCount());
    for (int i = 0; i < owner.ComponentCount(); ++i) Shape(*owner.Components(i), shape);
  }

  TForm* form;
  TLabel* label;
  TButton* button;
};

const char16_t* const kSegments[] = {
    u"Form1",  u"form1",   u"Label1", u"LABEL1", u"Button1", u"ListBox1", u"Gauge1",  u"Panel1",
    u"Label2", u"Caption", u"Hint",   u"Width",  u"Enabled", u"Items",    u"Font",    u"Name",
    u"Tag",    u"count",   u"big",    u"style",  u"",        u" ",        u"Missing", u"a.b"};

std::u16string PickPath(FuzzedDataProvider& data) {
  std::u16string path;
  const size_t segments = data.ConsumeIntegralInRange<size_t>(1, 4);
  for (size_t i = 0; i < segments; ++i) {
    if (i > 0) path += u'.';
    path += kSegments[data.ConsumeIntegralInRange<size_t>(0, std::size(kSegments) - 1)];
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace std::literals;
  FuzzedDataProvider data(bytes, size);
  fp::test::MemoryFileSystem files;
  fp::TextProfileFiles profiles(files);
  Tree tree;
  fp::TLanguage language(nullptr, profiles, files);
  language.SetLanguageFile(u"lang.ini");
  language.SetSeparator(u";");

  std::vector<int> shape_before;
  Tree::Shape(fp::Application(), shape_before);

  const bool single = data.ConsumeBool();
  std::u16string target;
  std::u16string value;
  std::string content = "[Translations]\r\n";
  if (single) {
    // One entry for a text or integer property, its value without the
    // list separator.
    const char16_t* const targets[] = {u"Form1.Label1.Caption", u" form1 . label1 . hint ",
                                       u"FORM1.BUTTON1.CAPTION", u"Form1.Button1.Width"};
    target = targets[data.ConsumeIntegralInRange<size_t>(0, std::size(targets) - 1)];
    value = fp::fuzz::PickText(data, u" -$x019aF#13\"'=\t\u00E9"sv, 12);
    content += fp::EncodeText(target + u"=" + value) + "\r\n";
  } else {
    const size_t entries = data.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < entries; ++i) {
      content += fp::EncodeText(PickPath(data) + u"=" +
                                fp::fuzz::PickText(data, u" ;-$x01aF#13\"\r\n\u00E9"sv, 12)) +
                 "\r\n";
    }
    content += data.ConsumeRemainingBytesAsString();
  }
  files.AddFile(u"lang.ini", content);
  fp::fuzz::Context() = "file " + fp::fuzz::Show(fp::Utf8ToUtf16(content));

  bool raised = false;
  try {
    language.Translate();
  } catch (const fp::Exception&) {
    raised = true;  // the documented way out: an entry the property cannot take
  }
  std::vector<int> shape_after;
  Tree::Shape(fp::Application(), shape_after);
  FP_FUZZ_CHECK(shape_after == shape_before);

  if (single) {
    // What the file gives for the entry, as the reading rules clean it.
    std::u16string expected = profiles.ReadString(u"lang.ini", u"Translations", target, u"");
    fp::ReplaceAll(expected, u"#13", u"\r");
    const std::u16string property = fp::Trim(target.substr(target.rfind(u'.') + 1));
    if (property == u"Width") {
      int32_t number = 0;
      const bool valid = expected.empty() || fp::TryStrToInt(expected, &number);
      FP_FUZZ_CHECK(raised == !valid);
      FP_FUZZ_CHECK(tree.button->Width() == (expected.empty() || !valid ? 75 : number));
    } else {
      FP_FUZZ_CHECK(!raised);
      const std::u16string& actual = fp::SameTextAscii(property, u"Hint") ? tree.label->Hint()
                                     : target.find(u"BUTTON1") != std::u16string::npos
                                         ? tree.button->Caption()
                                         : tree.label->Caption();
      fp::fuzz::Context() +=
          ", property " + fp::fuzz::Show(actual) + ", expected " + fp::fuzz::Show(expected);
      // A text property takes the value as a list of one item; a value that
      // is blank once trimmed (quoted blanks) holds no item and leaves the
      // property as it was.
      FP_FUZZ_CHECK(actual == (fp::Trim(expected).empty() ? std::u16string() : expected));
    }
  }
  return 0;
}
