#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace fp {

// Reads a text file line by line. A file that starts with a byte-order mark
// is read in the mark's encoding, the mark itself being no part of the
// first line: EF BB BF as UTF-8, FF FE as UTF-16 little-endian (an odd last
// byte reads as its escape, as a byte that is not UTF-8 does, unicode.h).
// Without a mark the file is in the system's text encoding (text_encoding.h).
// A line ends at LF, CR LF, a Ctrl-Z byte or the end of the file, and the
// ending is consumed with it; a CR anywhere else is dropped from the value.
// In UTF-16 the same characters end and drop as units. Blank lines count.
// Every line is read as a file name: one that cannot be
// a name on this system (longer than kLongestNameBytes, or holding a NUL
// byte, which would cut the name short in every system call) comes back as
// UnnameableLine(), which names no file, and only that much of it is kept
// in memory however long it is.
// Failures raise EInOutError with the operation, the name and the system's
// reason as the file service reported it.
class TextReader {
 public:
  // Opens name for reading; raises EInOutError when it cannot be opened.
  TextReader(FileSystem& files, const std::u16string& name);

  // True at the end of the file or when the next byte is Ctrl-Z. Consumes
  // nothing.
  bool Eof();

  // The next line without its ending; empty at the end of the file.
  std::u16string ReadLine();

  // What ReadLine gives for a line that cannot be a file name: text longer
  // than any name the system accepts, so every file operation on it fails.
  static std::u16string UnnameableLine();

 private:
  // The encodings a file can be in.
  enum class Encoding { kSystem, kUtf8, kUtf16Le };

  // Makes sure want bytes are buffered unless the file ends before; true
  // when at least one is.
  bool Fill(size_t want = 1);
  std::u16string ReadUtf16Line();
  // The next UTF-16 unit; at least one byte must be buffered.
  char16_t TakeUnit();

  std::unique_ptr<ReadableFile> file_;
  Encoding encoding_ = Encoding::kSystem;
  std::u16string name_;
  std::vector<char> buffer_;
  size_t position_ = 0;
  size_t size_ = 0;
};

// Writes lines in the system's text encoding, each ended by CR LF.
// Failures raise EInOutError with the operation, the name and the system's
// reason as the file service reported it.
class TextWriter {
 public:
  // Creates name, or truncates it when it exists.
  static TextWriter Create(FileSystem& files, const std::u16string& name);
  // Opens the existing file name to add lines at its end; never creates it.
  static TextWriter Append(FileSystem& files, const std::u16string& name);
  // The process's standard output; raises when none is attached.
  static TextWriter StandardOutput(FileSystem& files);

  void WriteLine(std::u16string_view text);
  // Closes the file; raises when the last data could not be written.
  void Close();

 private:
  TextWriter(std::unique_ptr<WritableFile> file, std::u16string name);

  std::unique_ptr<WritableFile> file_;
  std::u16string name_;
};

}  // namespace fp
