// The program's exceptions, each with its message as UTF-16 text.
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace fp {

// The errors this program raises. Each carries its message as UTF-16 text,
// the form every other text of the program takes; what() gives it as UTF-8
// for diagnostics and test output. Callers catch them only at the few
// boundaries where a failure is meant to be absorbed.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::u16string message_;
  std::string what_;
};

// A file could not be opened, read, written or closed. Carries what was
// being done, to which file, and the system's reason when one is known, so
// a caller can tell a missing file from a refused one and report either.
class EInOutError : public Exception {
 public:
  // A message of the caller's own, with no operation, name or reason.
  explicit EInOutError(std::u16string message) : Exception(std::move(message)) {}
  // The message reads 'Cannot <operation> "<name>"', followed by ": " and
  // the system's text for reason when reason holds an error (operation is a
  // verb such as u"open" or u"write").
  EInOutError(std::u16string operation, std::u16string name, std::error_code reason = {});

  // Empty for a message of the caller's own.
  const std::u16string& Operation() const noexcept { return operation_; }
  const std::u16string& Name() const noexcept { return name_; }
  // No error (a false code) when the reason is not known.
  const std::error_code& Reason() const noexcept { return reason_; }

 private:
  std::u16string operation_;
  std::u16string name_;
  std::error_code reason_;
};

// Text that was to become a number does not, or a value cannot be assigned.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A profile (INI) file refused a write. Carries the system's reason when
// one is known, beside the message.
class EIniFileException : public Exception {
 public:
  explicit EIniFileException(std::u16string message, std::error_code reason = {})
      : Exception(std::move(message)), reason_(reason) {}

  // No error (a false code) when the reason is not known.
  const std::error_code& Reason() const noexcept { return reason_; }

 private:
  std::error_code reason_;
};

// The registry holds a value the caller cannot take (wrong type).
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// Replaces each "%s" in pattern, in order, by the next argument; a "%s"
// without an argument left stays as it is. (Not named FormatMessage: the
// Windows headers define that name as a macro.)
std::u16string FormatText(std::u16string_view pattern,
                          std::initializer_list<std::u16string_view> args);

}  // namespace fp
