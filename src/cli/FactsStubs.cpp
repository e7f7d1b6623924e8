// TEMPORARY: stand-ins for the file facts and installer evidence until their own
// implementations land (src/app/FileFacts.cpp, src/identify/Evidence.cpp). Delete on merge.
#include "app/FileFacts.h"
#include "identify/Evidence.h"

namespace tovalis {

// Fills only the kind and, when the file parsed as a PE image, its format, machine, subsystem and
// DLL flag; every other fact keeps its default.
FileFacts ReadFileFacts(Examination& exam) {
    FileFacts facts;
    facts.kind = exam.Kind();
    if (const pe::PeImage* image = exam.Image()) {
        PeFacts pe;
        pe.peFormat = image->pe32Plus ? "pe32+" : "pe32";
        // Machine 0x14c maps to "x86" and 0x8664 to "x64", with any other value giving "other";
        // subsystem values other than 2 and 3 likewise give "unknown".
        pe.machine = image->machine == 0x14c ? "x86" : image->machine == 0x8664 ? "x64" : "other";
        pe.subsystem = image->subsystem == 2   ? "gui"
                       : image->subsystem == 3 ? "console"
                                               : "unknown";
        pe.dll = image->IsDll();
        facts.pe = pe;
    }
    return facts;
}

// Gives no digest, so callers see the file hash as absent.
std::optional<std::string> FileSha256(Examination&) {
    return std::nullopt;
}

std::optional<std::string> AuthenticodeSha256(Examination&) {
    return std::nullopt;
}

// The evidence carries the hit's rule and the scan window; nothing is taken from the scan record.
std::optional<InstallerEvidence> EvidenceOf(const SignatureHit& hit, const ScanRecord&,
                                            std::uint64_t window) {
    return InstallerEvidence{hit.rule, window, {}};
}

std::vector<InstallerStructure> FindInstallerStructures(OpenFile&, std::uint64_t,
                                                        const pe::PeImage*) {
    return {};
}

}  // namespace tovalis
