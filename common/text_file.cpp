#include "common/text_file.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "base/unicode.h"
#include "platform/name_limits.h"
#include "platform/text_encoding.h"

namespace fp {
namespace {

constexpr char kCtrlZ = 26;
constexpr size_t kBufferSize = size_t{64} * 1024;

// The failure with the system's reason as the file service gave it.
[[noreturn]] void Fail(std::u16string operation, const std::u16string& name,
                       std::error_code reason) {
  throw EInOutError(std::move(operation), name, reason);
}

}  // namespace

TextReader::TextReader(FileSystem& files, const std::u16string& name)
    : name_(name), buffer_(kBufferSize) {
  std::error_code error;
  file_ = files.OpenRead(name_, error);
  if (!file_) Fail(u"open", name_, error);
  // A list saved by an editor or a script (PowerShell's UTF8 and Unicode)
  // may begin with a mark; read as a name, it would send the result
  // somewhere nobody looks.
  Fill(3);
  const auto starts_with = [this](std::string_view mark) {
    return size_ - position_ >= mark.size() &&
           std::string_view(buffer_.data() + position_, mark.size()) == mark;
  };
  if (starts_with("\xEF\xBB\xBF")) {
    encoding_ = Encoding::kUtf8;
    position_ += 3;
  } else if (starts_with("\xFF\xFE")) {
    encoding_ = Encoding::kUtf16Le;
    position_ += 2;
  }
}

bool TextReader::Fill(size_t want) {
  while (size_ - position_ < want) {
    // What is left moves to the front, and the rest of the buffer is read
    // after it.
    const size_t left = size_ - position_;
    std::memmove(buffer_.data(), buffer_.data() + position_, left);
    position_ = 0;
    size_ = left;
    size_t read = 0;
    if (!file_->Read(buffer_.data() + left, buffer_.size() - left, &read)) {
      Fail(u"read", name_, file_->Error());
    }
    size_ += read;
    if (read == 0) break;
  }
  return position_ < size_;
}

char16_t TextReader::TakeUnit() {
  const auto byte = [this](size_t at) { return static_cast<unsigned char>(buffer_[at]); };
  if (size_ - position_ < 2) {
    // Half a unit at the end: kept as the escape of its byte.
    return static_cast<char16_t>(0xDC00 | byte(position_++));
  }
  const auto unit = static_cast<char16_t>(byte(position_) | byte(position_ + 1) << 8);
  position_ += 2;
  return unit;
}

bool TextReader::Eof() {
  if (encoding_ != Encoding::kUtf16Le) return !Fill() || buffer_[position_] == kCtrlZ;
  return !Fill(2) ||
         (size_ - position_ >= 2 && buffer_[position_] == kCtrlZ && buffer_[position_ + 1] == 0);
}

std::u16string TextReader::ReadUtf16Line() {
  std::u16string line;
  bool unnameable = false;
  while (Fill(2)) {
    const char16_t unit = TakeUnit();
    if (unit == u'\n' || unit == kCtrlZ) break;
    if (unit == u'\r' || unnameable) continue;
    line.push_back(unit);
    // Each unit takes at least one byte of a name.
    if (unit == 0 || line.size() > kLongestNameBytes) unnameable = true;
  }
  if (unnameable || Utf16ToUtf8(line).size() > kLongestNameBytes) return UnnameableLine();
  return line;
}

std::u16string TextReader::UnnameableLine() { return std::u16string(kLongestNameBytes + 1, u'?'); }

std::u16string TextReader::ReadLine() {
  if (encoding_ == Encoding::kUtf16Le) return ReadUtf16Line();
  // Only one byte more than the longest name is kept: that is enough to
  // know the line names no file, and memory stays the same for a line of
  // any length.
  std::string bytes;
  bool too_long = false;
  while (Fill()) {
    const char* const begin = buffer_.data() + position_;
    const char* const end = buffer_.data() + size_;
    const char* stop =
        static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
    if (!stop) stop = end;
    if (const void* z = std::memchr(begin, kCtrlZ, static_cast<size_t>(stop - begin)))
      stop = static_cast<const char*>(z);
    if (!too_long) {
      const size_t kept = bytes.size();
      bytes.append(begin, stop);
      bytes.erase(std::remove(bytes.begin() + static_cast<ptrdiff_t>(kept), bytes.end(), '\r'),
                  bytes.end());
      if (bytes.size() > kLongestNameBytes) too_long = true;
    }
    position_ = static_cast<size_t>(stop - buffer_.data());
    if (stop < end) {
      ++position_;  // the LF or Ctrl-Z that ended the line
      break;
    }
  }
  if (too_long || bytes.find('\0') != std::string::npos) return UnnameableLine();
  return encoding_ == Encoding::kUtf8 ? Utf8ToUtf16(bytes) : DecodeText(bytes);
}

TextWriter::TextWriter(std::unique_ptr<WritableFile> file, std::u16string name)
    : file_(std::move(file)), name_(std::move(name)) {}

TextWriter TextWriter::Create(FileSystem& files, const std::u16string& name) {
  std::error_code error;
  auto file = files.CreateWrite(name, error);
  if (!file) Fail(u"create", name, error);
  return TextWriter(std::move(file), name);
}

TextWriter TextWriter::Append(FileSystem& files, const std::u16string& name) {
  std::error_code error;
  auto file = files.OpenAppend(name, error);
  if (!file) Fail(u"append to", name, error);
  return TextWriter(std::move(file), name);
}

TextWriter TextWriter::StandardOutput(FileSystem& files) {
  auto file = files.StandardOutput();
  // Having none is no failure of the system's, so there is no reason to give.
  if (!file) Fail(u"open", u"standard output", {});
  return TextWriter(std::move(file), u"standard output");
}

void TextWriter::WriteLine(std::u16string_view text) {
  // After Close there is no file to write to.
  if (!file_) Fail(u"write to", name_, std::make_error_code(std::errc::bad_file_descriptor));
  if (!file_->Write(EncodeText(text) + "\r\n")) Fail(u"write to", name_, file_->Error());
}

void TextWriter::Close() {
  if (!file_) return;
  const bool ok = file_->Close();
  const std::error_code error = ok ? std::error_code() : file_->Error();
  file_.reset();
  if (!ok) Fail(u"close", name_, error);
}

}  // namespace fp
