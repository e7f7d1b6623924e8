/*
 * Names the file kinds and judges a file's kind in this order: empty size, parsed PE headers,
 * compound-file signature, then a bare DOS header. Non-empty sections that reach past the size, or
 * a source that reports it was cut short, turn the result into Truncated.
 */
#include "app/FileKind.h"

#include "fileinfo/CompoundFile.h"
#include "platform/ByteSource.h"
#include "platform/PeReader.h"

namespace tovalis {

// The return after the switch covers values outside the enumerators.
std::string_view FileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::Unreadable:
            return "unreadable";
        case FileKind::Empty:
            return "empty";
        case FileKind::Pe32:
            return "PE32";
        case FileKind::Pe32Plus:
            return "PE32+";
        case FileKind::Msi:
            return "MSI";
        case FileKind::Truncated:
            return "truncated";
        case FileKind::Other:
            return "other";
    }
    return "other";
}

// A section at 0x400 with 0x200 raw bytes ends at 0x600, so in a 0x500-byte file it is Truncated;
// the sum is taken in 64 bits so two 32-bit fields cannot wrap. Sections with no raw data are
// skipped.
FileKind JudgeFileKind(ByteSource& source, const pe::PeImage* image) {
    FileKind kind = FileKind::Other;
    if (source.Size() == 0) {
        kind = FileKind::Empty;
    } else if (image) {
        kind = image->pe32Plus ? FileKind::Pe32Plus : FileKind::Pe32;
        // Section data that lies past the end: the file was cut short.
        for (const pe::Section& section : image->sections) {
            const std::uint64_t end =
                std::uint64_t{section.pointerToRawData} + section.sizeOfRawData;
            if (section.sizeOfRawData != 0 && end > source.Size())
                kind = FileKind::Truncated;
        }
    } else if (cfb::HasSignature(source)) {
        kind = FileKind::Msi;
    } else if (pe::HasDosHeader(source)) {
        // A DOS header whose PE headers cannot be read whole.
        kind = FileKind::Truncated;
    }
    // Checked last, so a source cut short overrides every kind, Empty included.
    if (source.CutShort())
        kind = FileKind::Truncated;
    return kind;
}

}  // namespace tovalis
