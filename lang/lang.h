// The language component (TLanguage): translated texts read from a language file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

using TNotifyEvent = std::function<void(TObject* sender)>;
// Called before a property is set: the component about to change, the
// property's name, its current text and the new value, which the handler
// may change.
using TLanguageNotifyEvent =
    std::function<void(TObject* sender, TComponent* component, const std::u16string& property_name,
                       const std::u16string& old_value, std::u16string& new_value)>;

// Translates a running user interface and the program's messages from a
// translation file: an INI file whose section "Translations" maps dotted
// paths (Form1.Button1.Caption, resolved through the ownership tree from the
// application object) to property values, and whose section "Messages" maps
// message texts or keys to translated messages.
class TLanguage : public TComponent {
 public:
  // Over the profile and file services the host hands in, which must
  // outlive the component.
  TLanguage(TComponent* owner, ProfileFiles& profiles, FileSystem& files);
  ~TLanguage() override;

  static const ClassInfo& StaticClass();
  const ClassInfo& ClassType() const override { return StaticClass(); }

  // Whether a property takes a value as text (the narrow string kinds) or as
  // a number; every other property takes it as a list.
  static bool StringProperty(const PropInfo& info);
  static bool IntegerProperty(const PropInfo& info);

  // Published.
  const std::u16string& LanguageFile() const { return language_file_; }
  void SetLanguageFile(const std::u16string& value) { language_file_ = value; }
  const std::u16string& Separator() const { return separator_; }
  // A value that is blank once trimmed gives ","; any other is kept as it
  // is, blanks included.
  void SetSeparator(const std::u16string& value);
  TStringList& Properties() const { return *properties_; }
  // Copies the list (its items and, from a string list, its sorting).
  void SetProperties(const TPersistent* value) { properties_->Assign(value); }
  const TNotifyEvent& OnBeforeTranslation() const { return on_before_translation_; }
  void SetOnBeforeTranslation(TNotifyEvent value) { on_before_translation_ = std::move(value); }
  const TNotifyEvent& OnAfterTranslation() const { return on_after_translation_; }
  void SetOnAfterTranslation(TNotifyEvent value) { on_after_translation_ = std::move(value); }
  const TLanguageNotifyEvent& OnTranslate() const { return on_translate_; }
  void SetOnTranslate(TLanguageNotifyEvent value) { on_translate_ = std::move(value); }
  bool UseProperties() const { return use_properties_; }
  void SetUseProperties(bool value) { use_properties_ = value; }

  // Public.
  bool CreateEmptyMessagesKeys() const { return create_empty_messages_keys_; }
  void SetCreateEmptyMessagesKeys(bool value) { create_empty_messages_keys_ = value; }

  // Applies the file's translations to the live components. The paths come
  // from the file's "Translations" keys unless UseProperties is set. Any
  // error while an entry is applied (a value an integer property cannot
  // take, an error of a property's setter or of OnTranslate) leaves here: the
  // remaining entries are not applied and OnAfterTranslation is not called.
  void Translate();

  // The translation of message from "Messages", or message itself. With
  // CreateEmptyMessagesKeys, a missing key is added to an existing file with
  // an empty value.
  std::u16string TranslateUserMessage(const std::u16string& message);
  // The translation stored under message_key, or default_message, with "#13"
  // and "#10" turned into CR and LF. With CreateEmptyMessagesKeys, a missing
  // key is added to an existing file with default_message as it was given.
  std::u16string TranslateUserMessage2(const std::u16string& message_key,
                                       const std::u16string& default_message);

 protected:
  // Binding of dotted paths to published properties.
  static bool IsLastSegment(std::u16string_view path);
  static void SplitFirstSegment(std::u16string& path, std::u16string& segment);
  static TComponent* FindOwnedComponent(TComponent* parent, std::u16string_view name);
  static std::u16string GetPropertyText(TComponent& component, std::u16string_view property_name);
  static void SetPropertyText(TComponent* component, std::u16string_view property_name,
                              const std::u16string& value, std::u16string_view separator);
  static void AssignListValue(TComponent& component, const PropInfo& info, std::u16string value,
                              std::u16string_view separator);
  void ApplyTranslation(std::u16string path, std::u16string value, std::u16string_view separator,
                        const TLanguageNotifyEvent& on_translate);

 private:
  // The value stored under key in "Messages", or nothing when the key is
  // missing; with CreateEmptyMessagesKeys a missing key is then added to an
  // existing file with written_value.
  std::optional<std::u16string> LookUpMessage(const std::u16string& key,
                                              const std::u16string& written_value);

  ProfileFiles& profiles_;
  FileSystem& files_;

  std::u16string language_file_;
  std::unique_ptr<TStringList> properties_;
  std::u16string separator_;
  bool use_properties_ = false;
  bool create_empty_messages_keys_ = false;
  TNotifyEvent on_before_translation_;
  TNotifyEvent on_after_translation_;
  TLanguageNotifyEvent on_translate_;
};

// The program's translation component, present from start-up to shutdown;
// nullptr outside. ProgramLanguage owns it.
extern TLanguage* Language;

// The start-up step of the translation component. Creating it creates
// Language unowned (a windowless program has no main form to own it) over
// services.profiles and services.files, which the host must hand in (raises
// std::invalid_argument when either is missing, and Language stays as it
// was), with UseProperties and CreateEmptyMessagesKeys false, no
// LanguageFile and ";" as Separator. Destroying it is the shutdown step: it
// frees the component and sets Language back to what it was before, so
// steps nest (as scoped objects do, the last made goes first).
class ProgramLanguage {
 public:
  explicit ProgramLanguage(const Services& services);
  ~ProgramLanguage();
  ProgramLanguage(const ProgramLanguage&) = delete;
  ProgramLanguage& operator=(const ProgramLanguage&) = delete;

  TLanguage& Component() const { return *language_; }

 private:
  std::unique_ptr<TLanguage> language_;
  TLanguage* previous_;
};

}  // namespace fp
