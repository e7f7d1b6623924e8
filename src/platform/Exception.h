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

// The text shown for an error wherever one reaches the user: an Exception's own message,
// "Out of memory" for an allocation that failed, otherwise what the error says of itself.
std::u16string ErrorMessage(const std::exception& error);

}  // namespace tovalis
