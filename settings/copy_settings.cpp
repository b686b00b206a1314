// Reading the settings of section [COPY].

#include "settings/copy_settings.h"

#include <exception>

#include "settings/app_ini_file.h"

namespace fp {
namespace {

CopySettings ReadFrom(AppIniFile& settings) {
  CopySettings copy;
  // Both keys from one opening of the settings object, which goes again
  // when it was opened here, also when a read throws.
  struct CloseIfOpenedHere {
    AppIniFile& settings;
    bool opened;
    ~CloseIfOpenedHere() {
      if (opened) settings.CloseAppIni();
    }
  } const closer{settings, settings.OpenAppIni()};
  IniFile& ini = *settings.AppIni();
  const int32_t seconds = ini.ReadInteger(u"COPY", u"WaitSeconds", copy.wait_seconds);
  // A wait cannot be negative: such a value is as unknown as text.
  if (seconds >= 0) copy.wait_seconds = seconds;
  copy.replace_in_use = ini.ReadBool(u"COPY", u"ReplaceInUse", copy.replace_in_use);
  copy.all_or_nothing = ini.ReadBool(u"COPY", u"AllOrNothing", copy.all_or_nothing);
  copy.create_folders = ini.ReadBool(u"COPY", u"CreateFolders", copy.create_folders);
  copy.skip_identical = ini.ReadBool(u"COPY", u"SkipIdentical", copy.skip_identical);
  copy.replace_at_restart = ini.ReadBool(u"COPY", u"ReplaceAtRestart", copy.replace_at_restart);
  copy.exit_codes = ini.ReadBool(u"COPY", u"ExitCodes", copy.exit_codes);
  copy.report = ini.ReadBool(u"COPY", u"Report", copy.report);
  return copy;
}

}  // namespace

CopySettings ReadCopySettings(AppIniFile& settings) {
  try {
    return ReadFrom(settings);
  } catch (const std::exception&) {
    // The settings file cannot even be located (a registry value of the
    // wrong type on the way): the copies go on with the defaults.
    return {};
  }
}

}  // namespace fp
