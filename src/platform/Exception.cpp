#include "platform/Exception.h"

#include <cerrno>
#include <new>

namespace tovalis {

std::u16string InOutErrorMessage(int errorCode) {
    if (errorCode == EACCES || errorCode == EPERM)
        return u"File access denied";
    return u"I/O error " + IntToText(errorCode);
}

std::u16string ErrorMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return u"Out of memory";
    return FromUtf8(error.what());
}

}  // namespace tovalis
