// The base exception class: an error with a message text, as the window's error handler shows it.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/Text.h"

namespace tovalis {

class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::u16string& message)
        : std::runtime_error(ToUtf8(message)), m_message(message) {}
    const std::u16string& Message() const noexcept { return m_message; }

  private:
    std::u16string m_message;
};

// The file layer's error: the file cannot be opened or read.
class EInOutError : public Exception {
  public:
    EInOutError(int errorCode, const std::u16string& message)
        : Exception(message), ErrorCode(errorCode) {}
    int ErrorCode;  // the system's errno value
};

// A buffer or scan state that cannot be allocated.
class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception(u"Out of memory") {}
};

// The version resource class's errors (TVerInfoRes): no version data, no fixed part.
class EVerInfoError : public Exception {
    using Exception::Exception;
};
class ENoVerInfoError : public Exception {
    using Exception::Exception;
};
class eNoFixeVerInfo : public Exception {
    using Exception::Exception;
};

// The message of the file layer for a system error number: "File access denied" for a
// permission failure, "I/O error " followed by the number for any other.
std::u16string InOutErrorMessage(int errorCode);

// The text shown for an error wherever one reaches the user: an Exception's own message,
// "Out of memory" for an allocation that failed, otherwise what the error says of itself.
std::u16string ErrorMessage(const std::exception& error);

}  // namespace tovalis
