// Stand-in for the version-information calls: the RT_VERSION resource of a PE file, read with
// our own PE reader from an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PeReader.h"

namespace tovalis {

class ByteSource;

// The fixed file information record, 52 bytes in the resource.
struct VS_FIXEDFILEINFO {
    std::uint32_t dwSignature = 0;
    std::uint32_t dwStrucVersion = 0;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0;
    std::uint32_t dwFileType = 0;
    std::uint32_t dwFileSubtype = 0;
    std::uint32_t dwFileDateMS = 0;
    std::uint32_t dwFileDateLS = 0;
};

// The version data of an open file (what GetFileVersionInfoW fills: the RT_VERSION resource and
// the system's layout around it); none when the file has no readable version resource.
// `image`: the file's headers when already parsed; null: they are parsed here. None as well when
// the file was cut short or could not be read while it was parsed.
std::optional<std::vector<std::byte>> ReadVersionData(ByteSource& file, const pe::PeImage* image);

// The headers and the version data of the file at `path`, read through one open file: what the
// callers that are given only a path read. Both are empty when the file cannot be opened or is
// no regular file.
struct VersionFile {
    std::optional<pe::PeImage> image;
    std::vector<std::byte> data;  // empty when it has none
};
VersionFile ReadVersionFile(const std::u16string& path);

// Size in bytes of the buffer the file's version data needs; 0 when it has none or cannot be
// read. As the system answers: twice the resource's size plus 4, the data filling the start.
std::uint32_t GetFileVersionInfoSizeW(const std::u16string& path, std::uint32_t& handle);
// Copies the version data into `buffer` (at most buffer.size() bytes) and clears the rest but
// for the system's 4-byte mark after the data; true on success.
bool GetFileVersionInfoW(const std::u16string& path, std::uint32_t handle,
                         std::span<std::byte> buffer);
// Finds a sub-block: "\" or "" (the fixed file information), "\VarFileInfo\Translation",
// "\StringFileInfo\<table>\<key>"; names match in any case but whole. On success `value` views
// the value inside `block` (a text value, and a string table's String of any type, up to the end
// of its block, for callers that read up to its NUL) and `length` is the value length as stored
// (characters for text, bytes else); a stored length of 0 gives an empty view.
bool VerQueryValueW(std::span<const std::byte> block, std::u16string_view subBlock,
                    std::span<const std::byte>& value, std::uint32_t& length);

// Helpers over a found value.
bool ReadFixedFileInfo(std::span<const std::byte> value, VS_FIXEDFILEINFO& info);
// A text value up to its first NUL (or the end of the value).
std::u16string TextValue(std::span<const std::byte> value);
// The first entry of a "\VarFileInfo\Translation" value (low 16 bits the language, high 16 bits
// the code page); none when the value is shorter than one entry.
std::optional<std::uint32_t> FirstTranslation(std::span<const std::byte> value);
// "\StringFileInfo\" + language and code page as four upper-case hex digits each + "\" + key.
std::u16string StringTablePath(std::uint32_t translation, std::u16string_view key);

}  // namespace tovalis
