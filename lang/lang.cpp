// The program's language component over the host's services.

#include "lang/lang.h"

#include <stdexcept>

#include "base/strings.h"
#include "common/ini_file.h"
#include "common/text_replace.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"

namespace fp {
namespace {

// Applies a language file to live components and serves translated messages from it. Translate
// gathers dotted paths in properties_, reads a value for each and passes both to ApplyTranslation,
// which finds the component and property. The message methods share LookUpMessage, which opens the
// INI file on each call, so a new language_file_ counts from the next call. ProgramLanguage builds
// the configured component and publishes it through the global Language.
const std::u16string kTranslations = u"Translations";
const std::u16string kMessages = u"Messages";

}  // namespace

TLanguage* Language = nullptr;

// separator_ starts empty, not as ",": until SetSeparator is called, list values are not split.
TLanguage::TLanguage(TComponent* owner, ProfileFiles& profiles, FileSystem& files)
    : TComponent(owner),
      profiles_(profiles),
      files_(files),
      properties_(std::make_unique<TStringList>()) {}

TLanguage::~TLanguage() = default;

const ClassInfo& TLanguage::StaticClass() {
  static const ClassInfo info =
      ClassBuilder<TLanguage>(u"TLanguage", &TComponent::StaticClass())
          .Text(u"LanguageFile", TypeKind::tkUString, &TLanguage::LanguageFile,
                &TLanguage::SetLanguageFile)
          .Text(u"Separator", TypeKind::tkUString, &TLanguage::Separator, &TLanguage::SetSeparator)
          .Object(
              u"Properties", [](TLanguage& l) -> TPersistent* { return &l.Properties(); },
              &TLanguage::SetProperties)
          .Other(u"OnBeforeTranslation", TypeKind::tkMethod)
          .Other(u"OnAfterTranslation", TypeKind::tkMethod)
          .Other(u"OnTranslate", TypeKind::tkMethod)
          .Ordinal(u"UseProperties", TypeKind::tkEnumeration, &TLanguage::UseProperties,
                   [](TLanguage& l, int64_t v) { l.SetUseProperties(v != 0); })
          .Build();
  return info;
}

void TLanguage::SetSeparator(const std::u16string& value) {
  // Kept blanks are part of the match: " ; " does not split "a;b".
  separator_ = Trim(value).empty() ? std::u16string(u",") : value;
}

void TLanguage::Translate() {
  // Runs before anything is read, so the handler can still change the file name, UseProperties or
  // the list for this run.
  if (on_before_translation_) on_before_translation_(this);
  if (!use_properties_) {
    IniFile ini(profiles_, language_file_);
    const auto keys = ini.ReadSection(kTranslations);
    // The old list goes only once the keys are read; the new one stays after the run.
    properties_->Clear();
    for (const auto& key : keys) properties_->Add(key);
  }
  {
    IniFile ini(profiles_, language_file_);
    // The count is taken once; a handler that shrinks the list meanwhile
    // meets the list's own index error rather than a skipped entry.
    const int count = properties_->Count();
    for (int i = 0; i < count; ++i) {
      const std::u16string entry = (*properties_)[i];
      if (Trim(entry).empty()) continue;
      // A path without a key gives an empty value, which ApplyTranslation skips, leaving the
      // property as it was.
      std::u16string value = ini.ReadString(kTranslations, entry, u"");
      // Decoded before the handler and the list split see the value; "#10" stays literal here,
      // unlike in TranslateUserMessage2.
      ReplaceAll(value, u"#13", u"\r");
      ApplyTranslation(entry, std::move(value), separator_, on_translate_);
    }
  }
  if (on_after_translation_) on_after_translation_(this);
}

std::optional<std::u16string> TLanguage::LookUpMessage(const std::u16string& key,
                                                       const std::u16string& written_value) {
  IniFile ini(profiles_, language_file_);
  // The marker separates a missing key from one stored empty, which returns an empty string and is
  // not written again.
  std::u16string value = ini.ReadString(kMessages, key, std::u16string(MissingKeyMarker));
  if (value != MissingKeyMarker) return value;
  // Only an existing file is extended: a missing one is never created here.
  if (create_empty_messages_keys_ && files_.FileExists(language_file_)) {
    try {
      ini.WriteString(kMessages, key, written_value);
    } catch (const std::exception&) {
      // A read-only file loses only the hint for translators.
    }
  }
  return std::nullopt;
}

std::u16string TLanguage::TranslateUserMessage(const std::u16string& message) {
  std::u16string value = LookUpMessage(message, u"").value_or(u"");
  // Covers both a missing key and one present without a translation.
  if (value.empty()) value = message;
  return value;
}

std::u16string TLanguage::TranslateUserMessage2(const std::u16string& message_key,
                                                const std::u16string& default_message) {
  std::u16string value = LookUpMessage(message_key, default_message).value_or(default_message);
  // value_or handled the missing key; this handles an empty stored value. Decoding comes last, so
  // a default of "A#13#10B" also returns with CR and LF.
  if (value.empty()) value = default_message;
  ReplaceAll(value, u"#13", u"\r");
  ReplaceAll(value, u"#10", u"\n");
  return value;
}

namespace {

// The configured component over the host's services.
std::unique_ptr<TLanguage> MakeProgramLanguage(const Services& services) {
  if (services.profiles == nullptr || services.files == nullptr) {
    throw std::invalid_argument("the translation component needs profile and file services");
  }
  auto language = std::make_unique<TLanguage>(nullptr, *services.profiles, *services.files);
  language->SetUseProperties(false);
  language->SetCreateEmptyMessagesKeys(false);
  language->SetLanguageFile(u"");
  language->SetSeparator(u";");
  return language;
}

}  // namespace

ProgramLanguage::ProgramLanguage(const Services& services)
    : language_(MakeProgramLanguage(services)), previous_(Language) {
  Language = language_.get();
}

// The body runs before language_ is destroyed, so Language stops pointing at the component before
// it is freed.
ProgramLanguage::~ProgramLanguage() { Language = previous_; }

}  // namespace fp
