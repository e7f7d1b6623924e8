// Why a rule named an installer, and whether the file really has that builder's structure.
// The rules are string matches; this is the evidence beside the label, never a change to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileinfo/MsiProperties.h"
#include "identify/SignatureRules.h"

namespace tovalis {

class OpenFile;
class ScanRecord;
namespace pe {
struct PeImage;
}

struct PatternEvidence {
    std::string pattern;   // the pattern as searched for (folded), printable: non-ASCII as \xNN
    std::uint64_t offset;  // file offset where its first occurrence starts
};

struct InstallerEvidence {
    int rule = 0;                           // 1..62
    std::uint64_t window = 0;               // length of the scan window the rule matched in
    std::vector<PatternEvidence> patterns;  // the rule's patterns in test order
};

// The evidence of a hit from the scan record that found it; none when a pattern's first
// occurrence is not recorded.
std::optional<InstallerEvidence> EvidenceOf(const SignatureHit& hit, const ScanRecord& record,
                                            std::uint64_t window);

// A builder's structure found in the file, checked from documented layouts only.
struct InstallerStructure {
    InstallerStructure() = default;
    InstallerStructure(std::string kind, std::uint64_t offset,
                       std::optional<std::string> builderVersion)
        : kind(std::move(kind)), offset(offset), builderVersion(std::move(builderVersion)) {}

    std::string kind;          // "nsis", "inno-setup", "7z-sfx", "wix-burn", "msi-in-exe",
                               // "cab-in-exe", "msi", "upx"
    std::uint64_t offset = 0;  // where it starts in the file (Inno Setup: its setup data)
    std::optional<std::string> builderVersion;  // where the file states it, e.g. "6.2.0"
    // "msi-in-exe": the package read from where it starts, when it can be read.
    std::optional<msi::PackageInfo> package;
};

// Looks for the known structures in `file` (`size` bytes) with `image` its PE headers (none
// for a non-PE). Bounded reads only; never throws. Empty when none is found.
std::vector<InstallerStructure> FindInstallerStructures(OpenFile& file, std::uint64_t size,
                                                        const pe::PeImage* image);

// Whether a structure backs the label named by `installerId` ("nsis", "7z-sfx", ...): true when
// one of `found` is that builder's, false when none is, none when there is no structure check
// for that builder (or the id names no installer).
std::optional<bool> InstallerConfirmed(std::string_view installerId,
                                       const std::vector<InstallerStructure>& found);

// The structure kinds that back an installer id; empty when there is no check for it.
struct StructureBacking {
    std::string_view installerId;
    std::string_view kinds;  // structure kinds separated by ','
};
std::span<const StructureBacking> StructureBackings();

}  // namespace tovalis
