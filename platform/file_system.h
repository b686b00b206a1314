#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace fp {

// An open file that is read from the start. Destroying it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to size bytes into buffer and stores how many in *read; 0 read
  // bytes with a true result means the end of the file. False on a read error.
  virtual bool Read(char* buffer, size_t size, size_t* read) = 0;
};

// An open file that is written to. Destroying it closes it without reporting.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of data; false when any of it could not be written.
  virtual bool Write(std::string_view data) = 0;
  // Flushes and closes; false when that failed. Nothing may follow it.
  virtual bool Close() = 0;
};

// The file services the program uses. Names are used as given: relative
// names resolve against the current directory, nothing is trimmed or
// normalised, and no length limit is added beyond the system's own. Every
// operation reports failure through its result and never throws.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when name is an existing file; a directory does not count, links
  // are followed.
  virtual bool FileExists(const std::u16string& name) = 0;

  // True when name is an existing directory (links followed). Like the
  // system's own test it also answers true when the name's attributes cannot
  // be read for a reason other than its absence.
  virtual bool DirExists(const std::u16string& name) = 0;

  // Creates the directory and every missing parent. True when the directory
  // exists afterwards.
  virtual bool ForceDirectories(const std::u16string& name) = 0;

  // Deletes the file; false when it was not there or could not be deleted.
  virtual bool DeleteFile(const std::u16string& name) = 0;

  // Copies source onto target, replacing an existing target, with the
  // source's attributes (POSIX: permission bits) and modification time. The
  // new content is written beside the target first and only a complete copy
  // takes the target's place: on false the target is as it was and nothing
  // is left behind.
  virtual bool CopyFile(const std::u16string& source, const std::u16string& target) = 0;

  // Renames source to target; never replaces an existing target, and may
  // copy across volumes.
  virtual bool MoveFile(const std::u16string& source, const std::u16string& target) = 0;

  // True when both names exist and denote the same file: the same name,
  // another spelling of it, or a link to it.
  virtual bool SameFile(const std::u16string& a, const std::u16string& b) = 0;

  // Opens an existing file for reading. Others may read it meanwhile, but it
  // cannot be opened while another process holds it open for writing (where
  // the system enforces that). nullptr on failure.
  virtual std::unique_ptr<ReadableFile> OpenRead(const std::u16string& name) = 0;

  // Creates the file, or truncates an existing one, for writing. nullptr on
  // failure.
  virtual std::unique_ptr<WritableFile> CreateWrite(const std::u16string& name) = 0;

  // Opens an existing file to append to its end; never creates it. nullptr
  // on failure or when the file does not exist.
  virtual std::unique_ptr<WritableFile> OpenAppend(const std::u16string& name) = 0;

  // The process's standard output, or nullptr when none is attached.
  virtual std::unique_ptr<WritableFile> StandardOutput() = 0;
};

// Reads the rest of file into *bytes (appending); false on a read error.
bool ReadAll(ReadableFile& file, std::string* bytes);

// The operating system's file services.
FileSystem& RealFileSystem();

// The characters that end a directory part in a file name on this system:
// "\" and ":" on Windows, "/" elsewhere. The first is the one to join with.
std::u16string_view PathDelimiters();

}  // namespace fp
