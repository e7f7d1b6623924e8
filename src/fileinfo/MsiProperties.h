// What a Windows Installer package says about itself: its summary information (title, subject,
// author, template, revision number, ...) and its Property table (ProductName, ProductVersion,
// Manufacturer, ProductCode, UpgradeCode, ProductLanguage, ...). Read with the bounds-checked
// compound-file reader; counts and lengths from the file are held to hard limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Parsed.h"

namespace tovalis {
class OpenFile;
}

namespace tovalis::msi {

// Hard limits on what a package may make us hold.
inline constexpr std::uint64_t kMaxPoolSize = std::uint64_t{4} << 20;         // the string pool
inline constexpr std::uint64_t kMaxStringDataSize = std::uint64_t{16} << 20;  // the strings
inline constexpr std::uint64_t kMaxPropertyRows = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kMaxPropertyBytes = std::uint64_t{1} << 20;  // of texts kept
inline constexpr std::uint64_t kMaxSummarySize = std::uint64_t{1} << 20;
inline constexpr std::uint32_t kMaxSummaryProperties = 256;

struct PackageInfo {
    // The summary information's texts by name: Title, Subject, Author, Keywords, Comments,
    // Template (platform;languages), LastSavedBy, RevisionNumber (the package code),
    // CreatingApplication. UTF-8.
    std::map<std::string, std::string> summary;
    // The Property table: property name to value, UTF-8.
    std::map<std::string, std::string> properties;
};

// Reads the summary information and the Property table of the package in `file` (`size`
// bytes); what failed and where when it is no compound file (the compound-file reader's
// failure) or neither can be read ("summary information and Property table" at 0). Never
// throws.
Parsed<PackageInfo> ReadPackageInfo(OpenFile& file, std::uint64_t size);

// The texts of a summary information stream (an OLE property set) by name, as above; the
// texts that cannot be read are left out.
std::map<std::string, std::string> ReadSummaryInformation(std::span<const std::byte> stream);

// The Property table from the bytes of the streams "!_StringPool", "!_StringData" and
// "!Property"; rows whose strings cannot be found are left out.
std::map<std::string, std::string> ReadPropertyTable(std::span<const std::byte> pool,
                                                     std::span<const std::byte> data,
                                                     std::span<const std::byte> table);

// The name of a package's stream as written (the UTF-16 of the directory entry, without its
// NUL) decoded: packed pairs of name characters unpacked, the table marker as "!".
std::u16string DecodeStreamName(std::u16string_view stored);

// Bytes in a package's code page as UTF-8: kept when they are UTF-8 already, else read as
// Windows-1252.
std::string TextToUtf8(std::string_view bytes);

}  // namespace tovalis::msi
