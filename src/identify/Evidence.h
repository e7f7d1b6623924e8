// Why a rule named an installer, and whether the file really has that builder's structure.
// The rules are string matches; this is the evidence beside the label, never a change to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    std::string kind;          // "nsis", "inno-setup", "7z-sfx", "wix-burn", "msi-in-exe",
                               // "cab-in-exe", "msi"
    std::uint64_t offset = 0;  // where it starts in the file (Inno Setup: its setup data)
    std::optional<std::string> builderVersion;  // where the file states it, e.g. "6.2.0"
};

// Looks for the known structures in `file` (`size` bytes) with `image` its PE headers (none
// for a non-PE). Bounded reads only; never throws. Empty when none is found.
std::vector<InstallerStructure> FindInstallerStructures(OpenFile& file, std::uint64_t size,
                                                        const pe::PeImage* image);

}  // namespace tovalis
