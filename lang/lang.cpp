#include "lang/lang.h"

#include "base/strings.h"
#include "common/ini_file.h"
#include "common/text_profile_files.h"
#include "common/text_replace.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"

namespace fp {
namespace {

const std::u16string kTranslations = u"Translations";
const std::u16string kMessages = u"Messages";

}  // namespace

TLanguage* Language = nullptr;

TLanguage::TLanguage(TComponent* AOwner)
    : TLanguage(AOwner, RealProfileFiles(), RealFileSystem()) {}

TLanguage::TLanguage(TComponent* AOwner, ProfileFiles& profiles, FileSystem& files)
    : TComponent(AOwner),
      profiles_(profiles),
      files_(files),
      FProperties(std::make_unique<TStringList>()) {}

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

void TLanguage::SetSeparator(const std::u16string& Value) {
  FSeparator = Trim(Value).empty() ? std::u16string(u",") : Value;
}

void TLanguage::Translate() {
  if (FOnBeforeTranslation) FOnBeforeTranslation(this);
  if (!FUseProperties) {
    IniFile ini(profiles_, FIniFile);
    const auto keys = ini.ReadSection(kTranslations);
    FProperties->Clear();
    for (const auto& key : keys) FProperties->Add(key);
  }
  {
    IniFile ini(profiles_, FIniFile);
    // The count is taken once; a handler that shrinks the list meanwhile
    // meets the list's own index error rather than a skipped entry.
    const int count = FProperties->Count();
    for (int i = 0; i < count; ++i) {
      const std::u16string entry = (*FProperties)[i];
      if (Trim(entry).empty()) continue;
      std::u16string value = ini.ReadString(kTranslations, entry, u"");
      ReplaceAll(value, u"#13", u"\r");
      ApplyTranslation(entry, std::move(value), FSeparator, FOnTranslate);
    }
  }
  if (FOnAfterTranslation) FOnAfterTranslation(this);
}

std::u16string TLanguage::TranslateUserMessage(const std::u16string& sMessage) {
  IniFile ini(profiles_, FIniFile);
  std::u16string value = ini.ReadString(kMessages, sMessage, std::u16string(MissingKeyMarker));
  if (value == MissingKeyMarker) {
    value.clear();
    // Only an existing file is extended: a missing one is never created here.
    if (FCreateEmptyMessagesKeys && files_.FileExists(FIniFile)) {
      try {
        ini.WriteString(kMessages, sMessage, u"");
      } catch (const std::exception&) {
        // A read-only file loses only the hint for translators.
      }
    }
  }
  if (value.empty()) value = sMessage;
  return value;
}

std::u16string TLanguage::TranslateUserMessage2(const std::u16string& sMessageKey,
                                                const std::u16string& sDefaultMessage) {
  IniFile ini(profiles_, FIniFile);
  std::u16string value = ini.ReadString(kMessages, sMessageKey, std::u16string(MissingKeyMarker));
  if (value == MissingKeyMarker) {
    value = sDefaultMessage;
    if (FCreateEmptyMessagesKeys && files_.FileExists(FIniFile)) {
      try {
        ini.WriteString(kMessages, sMessageKey, sDefaultMessage);
      } catch (const std::exception&) {
        // A read-only file loses only the hint for translators.
      }
    }
  }
  if (value.empty()) value = sDefaultMessage;
  ReplaceAll(value, u"#13", u"\r");
  ReplaceAll(value, u"#10", u"\n");
  return value;
}

void LanguageStartup(const Services& services) {
  LanguageShutdown();
  ProfileFiles& profiles = services.profiles ? *services.profiles : RealProfileFiles();
  FileSystem& files = services.files ? *services.files : RealFileSystem();
  Language = new TLanguage(nullptr, profiles, files);
  Language->SetUseProperties(false);
  Language->SetCreateEmptyMessagesKeys(false);
  Language->SetLanguageFile(u"");
  Language->SetSeparator(u";");
}

void LanguageShutdown() {
  delete Language;
  Language = nullptr;
}

}  // namespace fp
