// Stand-in for the shell's file information: a type name and the executable-program test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PeReader.h"

namespace tovalis {

inline constexpr std::uint32_t SHGFI_TYPENAME = 0x400;
inline constexpr std::uint32_t SHGFI_EXETYPE = 0x2000;

struct SHFILEINFOW {
    std::u16string szTypeName;  // at most 79 characters
};

// SHGFI_TYPENAME: nonzero on success with the type name filled in.
// SHGFI_EXETYPE: nonzero when the path names an executable program.
std::uintptr_t SHGetFileInfoW(const std::u16string& path, std::uint32_t attributes,
                              SHFILEINFOW& info, std::uint32_t flags);

// The SHGFI_EXETYPE answer for a regular file at `path` already opened and read: `dosHeader`
// whether it starts with "MZ", `image` its PE headers (null when it has none).
std::uintptr_t ExeTypeOf(std::u16string_view path, bool dosHeader, const pe::PeImage* image);

}  // namespace tovalis
