// Tests of the language component (TLanguage).

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/unicode.h"
#include "common/ini_file.h"
#include "common/text_profile_files.h"
#include "lang/lang.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_components.h"

namespace fp {
namespace {

using test::TButton;
using test::TForm;
using test::TLabel;
using test::TListBox;

// Reads through the real profile files and refuses every write.
class ReadOnlyProfiles : public ProfileFiles {
 public:
  // Reads have to work here, so that the component finds existing keys and reaches a write just
  // for the absent ones.
  std::u16string ReadString(const std::u16string& file, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def) override {
    return RealProfileFiles().ReadString(file, section, key, def);
  }
  std::vector<std::u16string> ReadSectionKeys(const std::u16string& file,
                                              const std::u16string& section) override {
    return RealProfileFiles().ReadSectionKeys(file, section);
  }
  FileResult WriteString(const std::u16string&, const std::u16string&, const std::u16string&,
                         const std::u16string&) override {
    // The count lets a test tell a write that was tried and refused from one that was not tried at
    // all.
    ++refused;
    return std::make_error_code(std::errc::permission_denied);
  }
  int refused = 0;
};

// Form1 owning Label1, Button1 and ListBox1, and a TLanguage over the real
// profile and file services with a translation file in a fresh folder.
class TranslationFile : public testing::Test {
 protected:
  // The form hangs under the global application object, since the language component is given
  // neither the form nor an owner.
  TranslationFile() : language(nullptr, RealProfileFiles(), RealFileSystem()) {
    form = new TForm(&Application());
    form->SetName(u"Form1");
    label = new TLabel(form);
    label->SetName(u"Label1");
    label->SetCaption(u"Label");
    button = new TButton(form);
    button->SetName(u"Button1");
    button->SetCaption(u"OK");
    list_box = new TListBox(form);
    list_box->SetName(u"ListBox1");
    // This only names the file. It comes into being when a test calls WriteFile, and the tests of
    // a missing file rely on that.
    file = dir / u"lang.ini";
    language.SetLanguageFile(file);
    language.SetSeparator(u";");
    language.SetOnBeforeTranslation([this](TObject* sender) {
      EXPECT_EQ(sender, &language);
      events.push_back("before");
    });
    language.SetOnAfterTranslation([this](TObject* sender) {
      EXPECT_EQ(sender, &language);
      events.push_back("after");
    });
  }
  // The form is freed here and not left to the application object. Names are unique under an
  // owner, so a leftover Form1 would make the next test's SetName throw.
  ~TranslationFile() override { delete form; }

  void WriteFile(std::string_view text) { test::WriteFileBytes(file, text); }
  std::u16string ReadMessage(const std::u16string& key) {
    // The odd default separates a key that is absent from one that is present with an empty value.
    return RealProfileFiles().ReadString(file, u"Messages", key, u"<missing>");
  }
  // Records the order in which properties are set.
  void RecordPaths() {
    // The component's part of the text comes from the component itself and the property's part
    // from the path, so form1.listbox1.items is recorded as ListBox1.items.
    language.SetOnTranslate([this](TObject*, TComponent* component, const std::u16string& property,
                                   const std::u16string&, std::u16string&) {
      events.push_back(Utf16ToUtf8(component->Name() + u"." + property));
    });
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the component
  // that works on a file in it.
  test::TempDir dir;
  std::u16string file;
  TLanguage language;
  TForm* form;
  TLabel* label;
  TButton* button;
  TListBox* list_box;
  std::vector<std::string> events;
};

TEST_F(TranslationFile, TranslateAppliesTheFilesEntriesInFileOrder) {
  // The entries cover an escape, a list split at the separator, a hexadecimal number, an unknown
  // component and an empty value. The last section must be left alone by Translate.
  WriteFile(
      "[Translations]\r\n"
      "Form1.Label1.Caption=Hello#13World\r\n"
      "form1.listbox1.items=Red; Green;Blue\r\n"
      "Form1.Button1.Width=$1F\r\n"
      "Form1.Missing.Caption=X\r\n"
      "Form1.Button1.Caption=\r\n"
      "[Messages]\r\n"
      "Form1.Label1.Hint=Not a translation\r\n");
  RecordPaths();
  language.Translate();

  EXPECT_EQ(label->Caption(), u"Hello\rWorld");
  EXPECT_EQ(label->Hint(), u"");
  // The fixture's separator is a semicolon, and the blank in front of Green is dropped when the
  // value is split.
  EXPECT_EQ(list_box->Items().Items(), (std::vector<std::u16string>{u"Red", u"Green", u"Blue"}));
  // The dollar sign marks a hexadecimal number: $1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(button->Width(), 31);
  EXPECT_EQ(button->Caption(), u"OK");  // empty values are not applied
  // The unknown component and the empty value do not reach the hook, and neither stops the run.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "Label1.Caption", "ListBox1.items",
                                              "Button1.Width", "after"}));
  // The paths are kept, as the file holds them.
  EXPECT_EQ(language.Properties().Items(),
            (std::vector<std::u16string>{u"Form1.Label1.Caption", u"form1.listbox1.items",
                                         u"Form1.Button1.Width", u"Form1.Missing.Caption",
                                         u"Form1.Button1.Caption"}));
}

TEST_F(TranslationFile, UsePropertiesTakesThePathsFromTheList) {
  WriteFile(
      "[Translations]\r\n"
      "Form1.Label1.Caption=From file\r\n"
      "Form1.Button1.Caption=Not listed\r\n");
  TStringList paths;
  paths.Add(u"Form1.Label1.Hint");  // not in the file: left as it was
  // A blank entry is skipped without an error.
  paths.Add(u"   ");
  paths.Add(u"Form1.Label1.Caption");
  label->SetHint(u"Tip");
  language.SetProperties(&paths);
  // With this setting the list decides what is translated, so the button's entry in the file has
  // no effect.
  language.SetUseProperties(true);
  language.Translate();
  EXPECT_EQ(label->Caption(), u"From file");
  EXPECT_EQ(label->Hint(), u"Tip");
  EXPECT_EQ(button->Caption(), u"OK");
  // The list is still the caller's three entries, blank one included: it was neither cleared nor
  // refilled from the file.
  EXPECT_EQ(language.Properties().Count(), 3);
}

TEST_F(TranslationFile, ASortedListMakesTranslateWorkInSortedOrder) {
  WriteFile(
      "[Translations]\r\n"
      "Form1.Label1.Caption=L\r\n"
      "Form1.Button1.Caption=B\r\n");
  TStringList sorted;
  // The file names the label first. Translate walks the list and not the file, so sorting puts
  // Button1 ahead of Label1.
  sorted.SetSorted(true);
  language.SetProperties(&sorted);
  EXPECT_TRUE(language.Properties().Sorted());
  RecordPaths();
  language.Translate();  // the file's keys go into the sorted list
  EXPECT_EQ(events,
            (std::vector<std::string>{"before", "Button1.Caption", "Label1.Caption", "after"}));
  EXPECT_EQ(label->Caption(), u"L");
  EXPECT_EQ(button->Caption(), u"B");
}

TEST_F(TranslationFile, AnErrorLeavesTranslateBeforeTheRestAndTheAfterEvent) {
  WriteFile(
      "[Translations]\r\n"
      "Form1.Label1.Caption=First\r\n"
      "Form1.Button1.Width=abc\r\n"
      "Form1.Button1.Caption=Never\r\n");
  try {
    language.Translate();
    FAIL() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), u"'abc' is not a valid integer value");
  }
  // Entries are applied one at a time and nothing is rolled back, so what came before the bad
  // number stays changed.
  EXPECT_EQ(label->Caption(), u"First");
  EXPECT_EQ(button->Caption(), u"OK");
  // The after event is not raised when an error leaves Translate, so a handler that undoes work of
  // the before event cannot count on it.
  EXPECT_EQ(events, std::vector<std::string>{"before"});

  // An error of the hook leaves the same way.
  events.clear();
  language.SetOnTranslate([](TObject*, TComponent*, const std::u16string&, const std::u16string&,
                             std::u16string&) { throw EInOutError(u"stop"); });
  EXPECT_THROW(language.Translate(), EInOutError);
  EXPECT_EQ(events, std::vector<std::string>{"before"});
}

TEST_F(TranslationFile, AMissingFileTranslatesNothing) {
  // This entry is there to be removed: without UseProperties the list is emptied even if the file
  // supplies no keys, so its count goes from 1 to 0.
  language.Properties().Add(u"Form1.Label1.Caption");
  language.Translate();
  EXPECT_EQ(label->Caption(), u"Label");
  EXPECT_EQ(language.Properties().Count(), 0);
  // Both events are raised although there was nothing to translate.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  EXPECT_FALSE(test::Exists(file));
}

TEST_F(TranslationFile, TranslateUserMessageFallsBackToTheMessage) {
  WriteFile(
      "[Messages]\r\n"
      "Hello=Hallo\r\n"
      "Empty=\r\n"
      "Escaped=a#13b\r\n"
      "Marker=!@#@!@#@\r\n");
  // The raw bytes are kept because a comparison of values alone would miss a key that was added.
  const std::string before = test::ReadFileBytes(file);
  EXPECT_EQ(language.TranslateUserMessage(u"Hello"), u"Hallo");
  EXPECT_EQ(language.TranslateUserMessage(u"Empty"), u"Empty");
  // Escapes are left as they are here, unlike in TranslateUserMessage2.
  EXPECT_EQ(language.TranslateUserMessage(u"Escaped"), u"a#13b");
  EXPECT_EQ(language.TranslateUserMessage(u"Missing"), u"Missing");
  // The value stored under Marker is treated like a missing key: the message comes back, and with
  // the setting on the entry is overwritten below.
  EXPECT_EQ(language.TranslateUserMessage(u"Marker"), u"Marker");
  EXPECT_EQ(test::ReadFileBytes(file), before);  // nothing written without the setting

  language.SetCreateEmptyMessagesKeys(true);
  EXPECT_EQ(language.TranslateUserMessage(u"Missing"), u"Missing");
  EXPECT_EQ(language.TranslateUserMessage(u"Marker"), u"Marker");
  EXPECT_EQ(language.TranslateUserMessage(u"Empty"), u"Empty");
  // The new key gets an empty value, not the message, which leaves it open for a translator.
  EXPECT_EQ(ReadMessage(u"Missing"), u"");
  EXPECT_EQ(ReadMessage(u"Marker"), u"");
  EXPECT_EQ(ReadMessage(u"Hello"), u"Hallo");
  // The key now exists with an empty value, and the call still falls back to the message.
  EXPECT_EQ(language.TranslateUserMessage(u"Missing"), u"Missing");
}

TEST_F(TranslationFile, TranslateUserMessage2FallsBackToTheDefaultAndTurnsEscapesIntoBreaks) {
  WriteFile(
      "[Messages]\r\n"
      "Key=Line1#13Line2#10End\r\n"
      "Empty=\r\n"
      "Marker=!@#@!@#@\r\n");
  EXPECT_EQ(language.TranslateUserMessage2(u"Key", u"Default"), u"Line1\rLine2\nEnd");
  // The escapes are converted in the default as well, not just in text from the file.
  EXPECT_EQ(language.TranslateUserMessage2(u"Missing", u"A#13#10B"), u"A\r\nB");

  language.SetCreateEmptyMessagesKeys(true);
  EXPECT_EQ(language.TranslateUserMessage2(u"Empty", u"D#10"), u"D\n");
  EXPECT_EQ(ReadMessage(u"Empty"), u"");  // an empty value is not a missing key
  EXPECT_EQ(language.TranslateUserMessage2(u"Missing", u"A#10B"), u"A\nB");
  // The file receives the default before conversion. A raw line break would end the entry, while
  // #10 is turned into a break again at the next read.
  EXPECT_EQ(ReadMessage(u"Missing"), u"A#10B");  // written as given
  EXPECT_EQ(language.TranslateUserMessage2(u"Marker", u"M"), u"M");
  EXPECT_EQ(ReadMessage(u"Marker"), u"M");
}

TEST_F(TranslationFile, MissingKeysAreNeverWrittenIntoAFileThatDoesNotExist) {
  // The setting alone is not enough for a write; the file has to exist already.
  language.SetCreateEmptyMessagesKeys(true);
  EXPECT_EQ(language.TranslateUserMessage(u"Missing"), u"Missing");
  EXPECT_EQ(language.TranslateUserMessage2(u"Key", u"Default#13"), u"Default\r");
  EXPECT_FALSE(test::Exists(file));

  // With no file name the calls still answer with their fallbacks and raise no error.
  language.SetLanguageFile(u"");
  EXPECT_EQ(language.TranslateUserMessage(u"Missing"), u"Missing");
  EXPECT_EQ(language.TranslateUserMessage2(u"Key", u"Default"), u"Default");
}

TEST_F(TranslationFile, FailedWritesOfMissingKeysAreIgnored) {
  // The file must exist, because otherwise no write would be tried and the count at the end would
  // stay 0.
  WriteFile("[Messages]\r\nHello=Hallo\r\n");
  ReadOnlyProfiles profiles;
  TLanguage read_only(nullptr, profiles, RealFileSystem());
  read_only.SetLanguageFile(file);
  read_only.SetCreateEmptyMessagesKeys(true);
  EXPECT_EQ(read_only.TranslateUserMessage(u"Missing"), u"Missing");
  EXPECT_EQ(read_only.TranslateUserMessage2(u"Missing", u"Default"), u"Default");
  EXPECT_EQ(read_only.TranslateUserMessage2(u"Hello", u"Default"), u"Hallo");
  // Each of the two calls for Missing tried one write. Hello was found and tried none, so the
  // count is 2.
  EXPECT_EQ(profiles.refused, 2);
}

TEST(LanguageSeparator, BlankValuesGiveAComma) {
  // Blanks alone are replaced by a comma. A value with anything else in it is kept whole,
  // including the blanks around it.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"   ", u","}, {u"", u","}, {u"\t", u","}, {u";", u";"}, {u" ; ", u" ; "}, {u"||", u"||"},
  };
  TLanguage language(nullptr, RealProfileFiles(), RealFileSystem());
  // The comma is put in by the setter, so a component whose separator was not set yet still
  // reports an empty one.
  EXPECT_EQ(language.Separator(), u"");
  for (const auto& [value, expected] : cases) {
    language.SetSeparator(value);
    EXPECT_EQ(language.Separator(), expected) << Utf16ToUtf8(value);
  }
}

TEST(LanguageComponent, StartsEmptyAndPublishesItsSettings) {
  TForm owner(nullptr);
  // The owner lives on the stack and frees the component at the end of the test, so a delete here
  // would be wrong.
  auto* language = new TLanguage(&owner, RealProfileFiles(), RealFileSystem());  // freed with owner
  EXPECT_EQ(language->Owner(), &owner);
  EXPECT_EQ(language->LanguageFile(), u"");
  EXPECT_EQ(language->Properties().Count(), 0);
  EXPECT_FALSE(language->UseProperties());
  EXPECT_FALSE(language->CreateEmptyMessagesKeys());
  for (const char16_t* name : {u"LanguageFile", u"Separator", u"Properties", u"OnTranslate",
                               u"OnBeforeTranslation", u"OnAfterTranslation", u"UseProperties"}) {
    EXPECT_NE(GetPropInfo(*language, name), nullptr) << Utf16ToUtf8(name);
  }
  // This setting can be changed in code but is not published as a property.
  EXPECT_EQ(GetPropInfo(*language, u"CreateEmptyMessagesKeys"), nullptr);
  // Writing through the property must go by way of the setter, which is what turns the blanks into
  // a comma.
  SetPropText(*language, *GetPropInfo(*language, u"separator"), u"  ");
  EXPECT_EQ(language->Separator(), u",");
}

// A profile store in memory, for the start-up step.
class MemoryProfiles : public ProfileFiles {
 public:
  std::u16string ReadString(const std::u16string& file, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def) override {
    // File, section and key are joined into one map key and matched exactly, case included. A
    // stored empty value is returned as such, and the default is for absent keys.
    const auto it = values.find(file + u"|" + section + u"|" + key);
    return it == values.end() ? def : it->second;
  }
  std::vector<std::u16string> ReadSectionKeys(const std::u16string&,
                                              const std::u16string&) override {
    // No keys are listed, so this store serves message lookups but gives Translate nothing to work
    // on.
    return {};
  }
  FileResult WriteString(const std::u16string& file, const std::u16string& section,
                         const std::u16string& key, const std::u16string& value) override {
    values[file + u"|" + section + u"|" + key] = value;
    // An empty error code stands for success.
    return {};
  }
  std::map<std::u16string, std::u16string> values;
};

TEST(ProgramLanguage, CreatesTheConfiguredGlobalAndShutdownFreesIt) {
  MemoryProfiles profiles;
  test::MemoryFileSystem files;
  // The file can be empty but must be there, since missing keys are not written into a file that
  // does not exist.
  files.AddFile(u"lang.ini", "");
  Services services;
  services.profiles = &profiles;
  services.files = &files;

  {
    ProgramLanguage step(services);
    // This one is an assertion because the lines below go through the global pointer and would
    // crash on null.
    ASSERT_EQ(Language, &step.Component());
    EXPECT_EQ(Language->Owner(), nullptr);
    EXPECT_FALSE(Language->UseProperties());
    EXPECT_FALSE(Language->CreateEmptyMessagesKeys());
    EXPECT_EQ(Language->LanguageFile(), u"");
    // The start-up step sets this itself; a component created directly has an empty separator.
    EXPECT_EQ(Language->Separator(), u";");

    // It works on the services it was given.
    Language->SetLanguageFile(u"lang.ini");
    Language->SetCreateEmptyMessagesKeys(true);
    profiles.values[u"lang.ini|Messages|Hello"] = u"Hallo";
    EXPECT_EQ(Language->TranslateUserMessage(u"Hello"), u"Hallo");
    EXPECT_EQ(Language->TranslateUserMessage(u"New"), u"New");
    // Only the presence of the key is checked. It shows that the write reached the store handed in
    // through the services.
    EXPECT_EQ(profiles.values.count(u"lang.ini|Messages|New"), 1u);
  }
  EXPECT_EQ(Language, nullptr);
}

TEST(ProgramLanguage, StepsNestAndEachShutdownRestoresTheOneBefore) {
  MemoryProfiles profiles;
  test::MemoryFileSystem files;
  Services services;
  services.profiles = &profiles;
  services.files = &files;
  ProgramLanguage outer(services);
  {
    // The inner step must end before the outer one, because each puts back the pointer it found
    // when it was created.
    ProgramLanguage inner(services);
    EXPECT_EQ(Language, &inner.Component());
  }
  EXPECT_EQ(Language, &outer.Component());
}

TEST(ProgramLanguage, TheHostMustHandInTheServices) {
  MemoryProfiles profiles;
  test::MemoryFileSystem files;
  Services only_files;
  only_files.files = &files;
  // Braces are needed here: with parentheses the statement would declare a variable named
  // only_files and not build a step from it.
  EXPECT_THROW(ProgramLanguage{only_files}, std::invalid_argument);
  Services only_profiles;
  only_profiles.profiles = &profiles;
  EXPECT_THROW(ProgramLanguage{only_profiles}, std::invalid_argument);
  // A refused step must leave the global as it was. The null also depends on the earlier steps
  // having restored it.
  EXPECT_EQ(Language, nullptr);
}

}  // namespace
}  // namespace fp
