// The version resource class: loads a file's version resource once and answers questions
// about it; raises its own exceptions from the constructor when data is missing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/VersionApi.h"

namespace tovalis {

enum class TVerInfoType {
    viCompanyName,
    viFileDescription,
    viFileVersion,
    viInternalName,
    viLegalCopyright,
    viLegalTrademarks,
    viOriginalFilename,
    viProductName,
    viProductVersion,
    viComments,
};

class TVerInfoRes {
  public:
    // Loads everything or raises ENoVerInfoError, EVerInfoError or eNoFixeVerInfo.
    explicit TVerInfoRes(const std::u16string& AFileName);
    // The same object and the same exceptions as TVerInfoRes(AFileName) would give for a file
    // with this version data (empty: none), as ReadVersionData gives it.
    TVerInfoRes(const std::u16string& AFileName, std::span<const std::byte> versionData);

    std::u16string GetPreDefKeyString(TVerInfoType AVerKind) const;
    std::u16string GetUserDefKeyString(std::u16string_view AKey) const;

    std::u16string FileVersion() const;
    std::u16string ProductVersion() const;
    const std::vector<std::u16string>& FileFlags() const { return FFileFlags; }
    std::u16string FileOS() const;
    const VS_FIXEDFILEINFO* iFFileInfoBuf() const { return &FixedFileInfoBuf; }

  private:
    void LoadVersionData(std::span<const std::byte> versionData);
    void LoadFixedFileInfo();
    void LoadFileFlags();

    std::int32_t Size = 0;
    std::vector<std::byte> RezBuffer;
    std::uint32_t TransTable = 0;  // first translation entry: low 16 bits language
    VS_FIXEDFILEINFO FixedFileInfoBuf;
    std::vector<std::u16string> FFileFlags;
    std::u16string FFileName;
};

std::u16string FormatVersionNumber(std::uint32_t ms, std::uint32_t ls);

// The "FileVersion" string of the file's first translation; empty when absent. Never raises.
std::u16string GetFileVersionString(const std::u16string& fileName);

}  // namespace tovalis
