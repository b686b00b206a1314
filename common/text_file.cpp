#include "common/text_file.h"

#include "base/exceptions.h"
#include "platform/text_encoding.h"

namespace fp {
namespace {

constexpr char kCtrlZ = 26;
constexpr size_t kBufferSize = 64 * 1024;

[[noreturn]] void Fail(std::u16string_view what, const std::u16string& name) {
  throw EInOutError(FormatText(u"Cannot %s \"%s\"", {what, name}));
}

}  // namespace

TextReader::TextReader(FileSystem& files, const std::u16string& name)
    : file_(files.OpenRead(name)), name_(name), buffer_(kBufferSize) {
  if (!file_) Fail(u"open", name_);
}

bool TextReader::Fill() {
  if (position_ < size_) return true;
  size_t read = 0;
  if (!file_->Read(buffer_.data(), buffer_.size(), &read)) Fail(u"read", name_);
  position_ = 0;
  size_ = read;
  return size_ > 0;
}

bool TextReader::Eof() { return !Fill() || buffer_[position_] == kCtrlZ; }

std::u16string TextReader::ReadLine() {
  std::string bytes;
  while (Fill()) {
    const char c = buffer_[position_++];
    if (c == '\n' || c == kCtrlZ) break;
    if (c != '\r') bytes += c;
  }
  return DecodeText(bytes);
}

TextWriter::TextWriter(std::unique_ptr<WritableFile> file, std::u16string name)
    : file_(std::move(file)), name_(std::move(name)) {}

TextWriter TextWriter::Create(FileSystem& files, const std::u16string& name) {
  auto file = files.CreateWrite(name);
  if (!file) Fail(u"create", name);
  return TextWriter(std::move(file), name);
}

TextWriter TextWriter::Append(FileSystem& files, const std::u16string& name) {
  auto file = files.OpenAppend(name);
  if (!file) Fail(u"append to", name);
  return TextWriter(std::move(file), name);
}

TextWriter TextWriter::StandardOutput(FileSystem& files) {
  auto file = files.StandardOutput();
  if (!file) Fail(u"open", u"standard output");
  return TextWriter(std::move(file), u"standard output");
}

void TextWriter::WriteLine(std::u16string_view text) {
  if (!file_ || !file_->Write(EncodeText(text) + "\r\n")) Fail(u"write to", name_);
}

void TextWriter::Close() {
  if (!file_) return;
  const bool ok = file_->Close();
  file_.reset();
  if (!ok) Fail(u"close", name_);
}

}  // namespace fp
