// The shell folder service, by the shell's CSIDL numbers.
#pragma once

#include <string>

namespace fp {

// The shell folders the program names, by the shell's CSIDL numbers. The
// names are not those of the system's shell headers (which define them as
// macros), so this header goes into any source file.
namespace csidl {
// The logical "My Documents" folder of older shells. Today's shell headers
// give documents the number 0x05 instead, and a shell may know no path for
// 0x0C; the registry fallback then answers with the documents folder.
inline constexpr int kMyDocuments = 0x0C;
inline constexpr int kAppData = 0x1A;             // the user's (roaming) application data
inline constexpr int kLocalAppData = 0x1C;        // the user's local application data
inline constexpr int kCommonAppData = 0x23;       // application data of all users
inline constexpr int kWindows = 0x24;             // the Windows directory
inline constexpr int kSystem = 0x25;              // the system directory
inline constexpr int kProgramFiles = 0x26;        // program files
inline constexpr int kProgramFilesCommon = 0x2B;  // common files of program files
}  // namespace csidl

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
  //   csidl::kLocalAppData:  $XDG_DATA_HOME, else $HOME/.local/share
  //   csidl::kAppData:       $XDG_CONFIG_HOME, else $HOME/.config
  //   csidl::kMyDocuments:   $HOME
  //   csidl::kCommonAppData: /usr/share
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
