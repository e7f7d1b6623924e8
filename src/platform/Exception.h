// The base exception class: an error with a message text, as the window's error handler shows it.
#pragma once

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

}  // namespace tovalis
