// Stand-in for the shell's file information: a type name and the executable-program test.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace tovalis
