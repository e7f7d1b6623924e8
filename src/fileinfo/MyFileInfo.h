// The file version record: the shell's type name, the twelve standard version strings of the
// first translation, six build flags and a text naming the file's function.
#pragma once

#include <span>
#include <string>

#include "platform/VersionApi.h"

namespace tovalis {

struct TFileVersionInfo {
    std::u16string FileType;
    std::u16string CompanyName;
    std::u16string FileDescription;
    std::u16string FileVersion;
    std::u16string InternalName;
    std::u16string LegalCopyRight;
    std::u16string LegalTradeMarks;
    std::u16string OriginalFileName;
    std::u16string ProductName;
    std::u16string ProductVersion;
    std::u16string Comments;
    std::u16string SpecialBuildStr;
    std::u16string PrivateBuildStr;
    std::u16string FileFunction;
    bool DebugBuild = false;
    bool PreRelease = false;
    bool SpecialBuild = false;
    bool PrivateBuild = false;
    bool Patched = false;
    bool InfoInferred = false;
};

// Fills `info` for `fileName`; never raises for missing data. Reads the file once.
void ReadFileVersionInfo(const std::u16string& fileName, TFileVersionInfo& info);
// Fills `info` from version data already read (empty span: the file has none); the shell type
// name comes from the file name as today. `image`: the file's PE headers as read with the data
// (null when it has none): as the shell does, the version fields are filled only for a program,
// and a file marked as a library is none whatever its name.
// `typeExtension`, when given, is the extension the file is taken to have (".exe" for a program
// whose name says otherwise) in place of its name's.
void ReadFileVersionInfo(const std::u16string& fileName, const pe::PeImage* image,
                         std::span<const std::byte> versionData, TFileVersionInfo& info,
                         std::u16string_view typeExtension = {});

// One string of the first translation of the version data in `buffer`; empty when absent.
std::u16string QueryVersionString(std::span<const std::byte> buffer, std::u16string_view key);

// The function text for the file type and subtype of a fixed file information record.
std::u16string FileFunctionText(const VS_FIXEDFILEINFO& info);

}  // namespace tovalis
