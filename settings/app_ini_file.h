// The program's settings file (AppIniFile) and its state folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/ini_file.h"
#include "platform/services.h"

namespace fp {

// The program's settings file, named after the executable, and the shared
// settings object opened on demand over it: the first start-up step, which
// shuts down when the object goes. Uses the services' files, profiles,
// shell_folders and registry.
class AppIniFile {
 public:
  // Start-up step: AppExeName becomes executable_path (the full path of the
  // running executable). Touches nothing: the settings file is looked for
  // when it is first needed.
  AppIniFile(const Services& services, std::u16string executable_path);
  // Shutdown step: frees AppIni if it is still open.
  ~AppIniFile();
  AppIniFile(const AppIniFile&) = delete;
  AppIniFile& operator=(const AppIniFile&) = delete;

  // The full path of the running executable; every other file name of the
  // program derives from it.
  const std::u16string& AppExeName() const { return app_exe_name_; }

  // The full name of the settings file: the executable's name with ".ini"
  // beside it when that file exists; otherwise the same name in the folder
  // "Vantor" of the user's local application data, which is created when
  // missing (even though nothing is written into it here); and when there is
  // no such folder or it cannot be created, the name beside the executable
  // again. Worked out once: the first call that succeeds fixes the name for
  // the rest of the run, so the folder is looked up and created once, and the
  // settings and the debug log agree on it. Raises ERegistryException when
  // the folder lookup meets a registry value of a non-text type; nothing is
  // fixed then, and a later call looks again.
  const std::u16string& AppIniFileName();

  // The per-user folder "Vantor" of the local application data, with its
  // final separator, where the program keeps what must outlive a run (the
  // job lists' journal and lock): the same folder whether or not a settings
  // file lies beside the executable. Created when missing if asked
  // (kCreate); empty when there is no such folder (or it cannot be
  // created). Looked up once a run. Raises ERegistryException as
  // AppIniFileName does.
  enum class Missing { kLeave, kCreate };
  std::u16string StateFolder(Missing missing);

  // Creates AppIni for AppIniFileName() when there is none: true when this
  // call created it, false when it was already open.
  bool OpenAppIni();

  // Frees AppIni; does nothing when there is none.
  void CloseAppIni();

  // The settings object, nullptr when it is not open.
  IniFile* AppIni() { return app_ini_.get(); }

  // The Boolean key in section ("Other" when section is empty) by the
  // integer rule of IniFile::ReadBool, def when it is missing or not a
  // number. Opens AppIni for the read when it is not open, and then closes it
  // again, so a caller who opened it beforehand keeps it open.
  bool ReadAppIniBool(const std::u16string& section, const std::u16string& key, bool def);

 private:
  std::u16string LocateAppIniFile();
  std::u16string FindStateFolder(Missing missing);

  Services services_;
  std::u16string app_exe_name_;
  std::optional<std::u16string> app_ini_file_name_;
  // The state folder once looked up (empty: none was found), so the
  // settings, the log and the journal share one lookup.
  std::optional<std::u16string> state_folder_;
  bool state_folder_create_tried_ = false;
  std::unique_ptr<IniFile> app_ini_;
};

}  // namespace fp
