// The program's settings file (AppIniFile) and its state folder.

#include "settings/app_ini_file.h"

#include "common/file_helpers.h"
#include "platform/file_system.h"
#include "settings/shfolders.h"

namespace fp {
namespace {

// The directory part of name without its final separator, except where that
// separator follows another delimiter or nothing ("C:\", "/"), so a root
// keeps its own.
std::u16string ExtractFileDir(const std::u16string& name) {
  std::u16string_view folder = SplitPath(name).folder;
  if (folder.size() > 1 && folder.back() == PathDelimiters()[0] &&
      PathDelimiters().find(folder[folder.size() - 2]) == std::u16string_view::npos) {
    folder.remove_suffix(1);
  }
  return std::u16string(folder);
}

}  // namespace

AppIniFile::AppIniFile(const Services& services, std::u16string executable_path)
    : services_(services), app_exe_name_(std::move(executable_path)) {}

AppIniFile::~AppIniFile() = default;

const std::u16string& AppIniFile::AppIniFileName() {
  if (!app_ini_file_name_) app_ini_file_name_ = LocateAppIniFile();
  return *app_ini_file_name_;
}

std::u16string AppIniFile::LocateAppIniFile() {
  FileSystem& files = *services_.files;
  std::u16string beside = PathNoExt(app_exe_name_) + u".ini";
  if (files.FileExists(beside)) return beside;

  const char16_t separator = PathDelimiters()[0];
  const std::u16string exe_dir = ExtractFileDir(app_exe_name_) + separator;
  const std::u16string name = FileNameNoExt(app_exe_name_) + u".ini";
  const std::u16string folder = StateFolder(Missing::kCreate);
  return (folder.empty() ? exe_dir : folder) + name;
}

std::u16string AppIniFile::StateFolder(Missing missing) {
  // A folder found, or none where it was to be created, stays so.
  if (state_folder_ && (!state_folder_->empty() || state_folder_create_tried_)) {
    return *state_folder_;
  }
  state_folder_ = FindStateFolder(missing);
  state_folder_create_tried_ = missing == Missing::kCreate;
  return *state_folder_;
}

std::u16string AppIniFile::FindStateFolder(Missing missing) {
  FileSystem& files = *services_.files;
  const char16_t separator = PathDelimiters()[0];
  const std::u16string local =
      GetSpecialFolder(*services_.shell_folders, *services_.registry, csidl::kLocalAppData);
  if (local.empty()) return {};
  std::u16string folder = local + separator + u"Vantor" + separator;
  if (!DirExists(files, folder)) {
    // Making the folders succeeds only when the folder stands afterwards.
    if (missing != Missing::kCreate || !files.ForceDirectories(folder)) return {};
  }
  return folder;
}

bool AppIniFile::OpenAppIni() {
  if (app_ini_) return false;
  app_ini_ = std::make_unique<IniFile>(*services_.profiles, AppIniFileName());
  return true;
}

void AppIniFile::CloseAppIni() { app_ini_.reset(); }

bool AppIniFile::ReadAppIniBool(const std::u16string& section, const std::u16string& key,
                                bool def) {
  // A settings object opened for this read alone goes again when the read
  // is over, also when it throws.
  struct CloseIfOpenedHere {
    AppIniFile& settings;
    bool opened;
    ~CloseIfOpenedHere() {
      if (opened) settings.CloseAppIni();
    }
  } const closer{*this, OpenAppIni()};
  return app_ini_->ReadBool(section.empty() ? u"Other" : section, key, def);
}

}  // namespace fp
