#pragma once

#include <string>

namespace fp {

// The shell's answers about where the system keeps its well-known folders.
// Folders are named by the shell's CSIDL numbers. Every query reports
// "nothing" as empty text and never throws.
class ShellFolders {
 public:
  virtual ~ShellFolders() = default;

  // The path the shell gives for the folder csidl, exactly as the shell gives
  // it (a trailing separator included, when there is one); empty when the
  // shell has no path for it. Nothing is created.
  // Windows: SHGetSpecialFolderLocation and SHGetPathFromIDListW.
  // Elsewhere the base-directory conventions of the desktop stand in:
  //   28 (local application data): $XDG_DATA_HOME, else $HOME/.local/share
  //   26 (application data):       $XDG_CONFIG_HOME, else $HOME/.config
  //   12 (documents):              $HOME
  //   35 (common application data): /usr/share
  // where a variable counts only when it holds an absolute path; every other
  // folder has no path.
  virtual std::u16string SpecialFolderPath(int csidl) = 0;

  // The system's Windows directory (GetWindowsDirectoryW); empty where there
  // is none.
  virtual std::u16string WindowsDirectory() = 0;

  // The system directory (GetSystemDirectoryW); empty where there is none.
  virtual std::u16string SystemDirectory() = 0;
};

// The running system's shell.
ShellFolders& RealShellFolders();

}  // namespace fp
