#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "components/components.h"
#include "components/string_list.h"
#include "platform/services.h"

namespace fp {

class FileSystem;
class ProfileFiles;

// Read as the default of a message, so a value that is literally this text
// counts as a missing key.
inline constexpr std::u16string_view MissingKeyMarker = u"!@#@!@#@";

using TNotifyEvent = std::function<void(TObject* Sender)>;
// Called before a property is set: the component about to change, the
// property's name, its current text and the new value, which the handler
// may change.
using TLanguageNotifyEvent =
    std::function<void(TObject* Sender, TComponent* AComponent, const std::u16string& PropertyName,
                       const std::u16string& OldValue, std::u16string& NewValue)>;

// Translates a running user interface and the program's messages from a
// translation file: an INI file whose section "Translations" maps dotted
// paths (Form1.Button1.Caption, resolved through the ownership tree from the
// application object) to property values, and whose section "Messages" maps
// message texts or keys to translated messages.
class TLanguage : public TComponent {
 public:
  // Over the system's profile and file services.
  explicit TLanguage(TComponent* AOwner);
  TLanguage(TComponent* AOwner, ProfileFiles& profiles, FileSystem& files);
  ~TLanguage() override;

  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  // Whether a property takes a value as text (the narrow string kinds) or as
  // a number; every other property takes it as a list.
  static bool StringProperty(const PropInfo& Info);
  static bool IntegerProperty(const PropInfo& Info);

  // Published.
  const std::u16string& LanguageFile() const { return FIniFile; }
  void SetLanguageFile(const std::u16string& Value) { FIniFile = Value; }
  const std::u16string& Separator() const { return FSeparator; }
  // A value that is blank once trimmed gives ","; any other is kept as it
  // is, blanks included.
  void SetSeparator(const std::u16string& Value);
  TStringList& Properties() const { return *FProperties; }
  // Copies the list (its items and, from a string list, its sorting).
  void SetProperties(const TPersistent* Value) { FProperties->Assign(Value); }
  const TNotifyEvent& OnBeforeTranslation() const { return FOnBeforeTranslation; }
  void SetOnBeforeTranslation(TNotifyEvent Value) { FOnBeforeTranslation = std::move(Value); }
  const TNotifyEvent& OnAfterTranslation() const { return FOnAfterTranslation; }
  void SetOnAfterTranslation(TNotifyEvent Value) { FOnAfterTranslation = std::move(Value); }
  const TLanguageNotifyEvent& OnTranslate() const { return FOnTranslate; }
  void SetOnTranslate(TLanguageNotifyEvent Value) { FOnTranslate = std::move(Value); }
  bool UseProperties() const { return FUseProperties; }
  void SetUseProperties(bool Value) { FUseProperties = Value; }

  // Public.
  bool CreateEmptyMessagesKeys() const { return FCreateEmptyMessagesKeys; }
  void SetCreateEmptyMessagesKeys(bool Value) { FCreateEmptyMessagesKeys = Value; }

  // Applies the file's translations to the live components. The paths come
  // from the file's "Translations" keys unless UseProperties is set. Any
  // error while an entry is applied (a value an integer property cannot
  // take, an error of a property's setter or of OnTranslate) leaves here: the
  // remaining entries are not applied and OnAfterTranslation is not called.
  void Translate();

  // The translation of sMessage from "Messages", or sMessage itself. With
  // CreateEmptyMessagesKeys, a missing key is added to an existing file with
  // an empty value.
  std::u16string TranslateUserMessage(const std::u16string& sMessage);
  // The translation stored under sMessageKey, or sDefaultMessage, with "#13"
  // and "#10" turned into CR and LF. With CreateEmptyMessagesKeys, a missing
  // key is added to an existing file with sDefaultMessage as it was given.
  std::u16string TranslateUserMessage2(const std::u16string& sMessageKey,
                                       const std::u16string& sDefaultMessage);

 protected:
  // Binding of dotted paths to published properties.
  static bool IsLastSegment(std::u16string_view Path);
  static void SplitFirstSegment(std::u16string& Path, std::u16string& Segment);
  static TComponent* FindOwnedComponent(TComponent* AParent, std::u16string_view Name);
  static std::u16string GetPropertyText(TComponent& AComponent, std::u16string_view PropertyName);
  static void SetPropertyText(TComponent* AComponent, std::u16string_view PropertyName,
                              const std::u16string& Value, std::u16string_view Separator);
  static void AssignListValue(TComponent& AComponent, const PropInfo& Info, std::u16string Value,
                              std::u16string_view Separator);
  void ApplyTranslation(std::u16string Path, std::u16string Value, std::u16string_view Separator,
                        const TLanguageNotifyEvent& OnTranslate);

 private:
  ProfileFiles& profiles_;
  FileSystem& files_;

  std::u16string FIniFile;
  std::unique_ptr<TStringList> FProperties;
  std::u16string FSeparator;
  bool FUseProperties = false;
  bool FCreateEmptyMessagesKeys = false;
  TNotifyEvent FOnBeforeTranslation;
  TNotifyEvent FOnAfterTranslation;
  TLanguageNotifyEvent FOnTranslate;
};

// The program's translation component, present from start-up to shutdown.
extern TLanguage* Language;

// Start-up step: creates Language unowned (a windowless program has no main
// form to own it) over services.profiles and services.files (the system's
// own where one is missing), with UseProperties and CreateEmptyMessagesKeys
// false, no LanguageFile and ";" as Separator. A Language left from an
// earlier start-up is freed first.
void LanguageStartup(const Services& services);
// Shutdown step: frees Language.
void LanguageShutdown();

}  // namespace fp
