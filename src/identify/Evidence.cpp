#include "identify/Evidence.h"

#include <array>
#include <cstring>
#include <exception>

#include "fileinfo/CompoundFile.h"
#include "fileinfo/MsiProperties.h"
#include "identify/AppManifest.h"
#include "identify/Scanner.h"
#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

std::string Printable(std::string_view pattern) {
    std::string text;
    for (char c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            text += "\\x";
            AppendHexByte(text, byte);
        } else {
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace

std::optional<InstallerEvidence> EvidenceOf(const SignatureHit& hit, const ScanRecord& record,
                                            std::uint64_t window) {
    const auto& rules = SignatureRules();
    if (hit.rule < 1 || static_cast<std::size_t>(hit.rule) > rules.size())
        return std::nullopt;
    const SignatureRule& rule = rules[static_cast<std::size_t>(hit.rule - 1)];
    if (rule.number != hit.rule)
        return std::nullopt;
    const auto& patterns = record.Database().Patterns();
    InstallerEvidence evidence;
    evidence.rule = rule.number;
    evidence.window = window;
    for (std::size_t index : rule.patterns) {
        if (index >= patterns.size())
            return std::nullopt;
        const std::string& pattern = patterns[index];
        const auto end = record.FirstEnd(index);
        if (!end || *end < pattern.size() || *end > window)
            return std::nullopt;
        evidence.patterns.push_back({Printable(pattern), *end - pattern.size()});
    }
    return evidence;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::byte kSevenZip[6] = {std::byte{0x37}, std::byte{0x7A}, std::byte{0xBC},
                                    std::byte{0xAF}, std::byte{0x27}, std::byte{0x1C}};
constexpr std::uint32_t kNsisSignature = 0xDEADBEEF;
constexpr std::uint32_t kNsisFlagsMask = 0xF;   // the first header's defined flag bits
constexpr std::uint64_t kNsisAlignment = 512;   // where the loader looks for its header
constexpr std::uint64_t kNsisProbes = 512;      // header positions tried past the overlay
constexpr std::uint32_t kInnoResource = 11111;  // RCDATA resource of the loader's table
constexpr std::uint32_t kRtRcdata = 10;
constexpr std::uint32_t kInnoOldMagic = 0x6F6E6E49;   // "Inno" at 0x30 in the old loaders
constexpr std::uint64_t kInnoTableRead = 64;          // bytes of the offset table looked at
constexpr std::uint32_t kBurnMagic = 0x00F14300;      // start of the .wixburn section
constexpr std::uint64_t kSfxConfigLimit = 64 * 1024;  // a 7z SFX module's text config at most
constexpr std::uint64_t kUpxHeaderArea = 4096;        // where UPX's pack header is looked for

bool Equal(std::span<const std::byte> bytes, std::span<const std::byte> expected) {
    return bytes.size() == expected.size() &&
           std::memcmp(bytes.data(), expected.data(), expected.size()) == 0;
}

bool HasAt(ByteSource& source, std::uint64_t offset, std::span<const std::byte> expected) {
    auto bytes = source.Slice(offset, expected.size());
    return bytes && Equal(*bytes, expected);
}

bool HasTextAt(ByteSource& source, std::uint64_t offset, std::string_view text) {
    return HasAt(source, offset, std::as_bytes(std::span(text.data(), text.size())));
}

std::uint32_t Crc32(std::span<const std::byte> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::byte b : bytes)
        crc = table[(crc ^ std::to_integer<std::uint32_t>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Where the bytes after the last section's raw data start: none when the sections reach the
// end (or past it).
std::optional<std::uint64_t> OverlayStart(const pe::PeImage& image, std::uint64_t size) {
    std::uint64_t end = image.sizeOfHeaders;
    for (const pe::Section& section : image.sections) {
        if (section.sizeOfRawData == 0)
            continue;
        end = std::max(end, std::uint64_t{section.pointerToRawData} + section.sizeOfRawData);
    }
    if (end >= size)
        return std::nullopt;
    return end;
}

// NSIS's first header: flags, 0xDEADBEEF, "NullsoftInst", the header's length and the length
// of all the data from the first header on. The loader looks for it at 512-byte boundaries;
// makensis writes it where the loader's own image ends.
std::optional<InstallerStructure> FindNsis(ByteSource& source, std::uint64_t overlay,
                                           std::uint64_t size) {
    std::uint64_t offset = overlay;
    for (std::uint64_t probe = 0; probe < kNsisProbes && offset < size; ++probe) {
        auto header = source.Slice(offset, 28);
        if (!header)
            return std::nullopt;
        const auto flags = pe::ReadU32(*header, 0);
        const auto signature = pe::ReadU32(*header, 4);
        const auto total = pe::ReadU32(*header, 24);
        if (flags && signature && total && *signature == kNsisSignature &&
            std::memcmp(header->data() + 8, "NullsoftInst", 12) == 0 &&
            (*flags & ~kNsisFlagsMask) == 0 && *total <= size - offset) {
            return InstallerStructure{"nsis", offset, std::nullopt};
        }
        offset = (offset / kNsisAlignment + 1) * kNsisAlignment;
    }
    return std::nullopt;
}

// "Inno Setup Setup Data (x.y.z)" at `offset`: the version text between the parentheses.
std::optional<std::string> InnoDataVersion(ByteSource& source, std::uint64_t offset) {
    static constexpr std::string_view kPrefix = "Inno Setup Setup Data (";
    if (offset >= source.Size())
        return std::nullopt;
    auto bytes = source.Slice(offset, std::min<std::uint64_t>(64, source.Size() - offset));
    if (!bytes || bytes->size() < kPrefix.size() ||
        std::memcmp(bytes->data(), kPrefix.data(), kPrefix.size()) != 0)
        return std::nullopt;
    std::string version;
    for (std::size_t i = kPrefix.size(); i < bytes->size(); ++i) {
        const char c = std::to_integer<char>((*bytes)[i]);
        if (c == ')')
            return version.empty() ? std::nullopt : std::optional(version);
        if (!((c >= '0' && c <= '9') || c == '.'))
            break;
        version.push_back(c);
    }
    return std::nullopt;
}

struct InnoData {
    std::uint64_t offset = 0;
    std::string version;
};

// The setup loader's offset table: "rDlPtS" and six more id bytes, a version, then the sizes
// and offsets of the setup program and the setup data. The layouts differ between versions;
// every field that could be the data's offset (as a 32- or 64-bit value) is tried, and the
// data must start with its "Inno Setup Setup Data (x.y.z)" text.
std::optional<InnoData> InnoDataFromTable(ByteSource& source, std::span<const std::byte> table) {
    if (table.size() < 16 || std::memcmp(table.data(), "rDlPtS", 6) != 0)
        return std::nullopt;
    for (std::size_t field = 16; field + 4 <= table.size(); field += 4) {
        for (auto offset :
             {std::optional<std::uint64_t>(pe::ReadU32(table, field)), pe::ReadU64(table, field)}) {
            if (!offset)
                continue;
            if (auto version = InnoDataVersion(source, *offset))
                return InnoData{*offset, *version};
        }
    }
    return std::nullopt;
}

// Inno Setup: the loader's offset table and the setup data it names. The structure starts at
// the setup data.
std::optional<InstallerStructure> FindInno(ByteSource& source, const pe::PeImage& image) {
    std::optional<InnoData> data;
    // Since 5.1.5 the table is the RCDATA resource 11111.
    if (auto resource = pe::FindResource(source, image, kRtRcdata, kInnoResource))
        data = InnoDataFromTable(
            source, resource->first(std::min<std::size_t>(resource->size(), kInnoTableRead)));
    // Older loaders: "Inno" at 0x30 and the table's file offset after it.
    const auto magic = pe::ReadU32(source, 0x30);
    const auto at = pe::ReadU32(source, 0x34);
    if (!data && magic && at && *magic == kInnoOldMagic && *at < source.Size()) {
        auto table = source.Slice(*at, std::min(kInnoTableRead, source.Size() - *at));
        if (table)
            data = InnoDataFromTable(source, *table);
    }
    if (!data)
        return std::nullopt;
    return InstallerStructure{"inno-setup", data->offset, data->version};
}

// A 7z archive: its signature, format version 0.x, and a start header whose CRC holds and
// whose next header lies inside the file.
bool IsSevenZip(ByteSource& source, std::uint64_t offset, std::uint64_t size) {
    auto header = source.Slice(offset, 32);
    if (!header || !Equal(header->first(6), kSevenZip) || (*header)[6] != std::byte{0})
        return false;
    const auto crc = pe::ReadU32(*header, 8);
    const auto nextOffset = pe::ReadU64(*header, 12);
    const auto nextSize = pe::ReadU64(*header, 20);
    if (!crc || !nextOffset || !nextSize || *crc != Crc32(header->subspan(12, 20)))
        return false;
    const std::uint64_t base = offset + 32;
    return *nextOffset <= size - base && *nextSize <= size - base - *nextOffset;
}

// The 7z SFX modules' text configuration, ";!@Install@!UTF-8!" ... ";!@InstallEnd@!", may sit
// between the module and the archive: the offset just past it and the line break that may end
// it (CR LF or LF), or none when there is none.
std::optional<std::uint64_t> AfterSfxConfig(ByteSource& source, std::uint64_t offset,
                                            std::uint64_t size) {
    static constexpr std::string_view kStart = ";!@Install@!UTF-8!";
    static constexpr std::string_view kEnd = ";!@InstallEnd@!";
    if (!HasTextAt(source, offset, kStart))
        return std::nullopt;
    const std::uint64_t length = std::min(kSfxConfigLimit, size - offset);
    auto bytes = source.Slice(offset, length);
    if (!bytes)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::size_t end = text.find(kEnd);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::size_t after = end + kEnd.size();
    if (text.substr(after, 2) == "\r\n")
        after += 2;
    else if (text.substr(after, 1) == "\n")
        after += 1;
    return offset + after;
}

// The bytes of `file` from `start` on, as a file of their own.
class OffsetFile final : public OpenFile {
  public:
    OffsetFile(OpenFile& file, std::uint64_t start) : m_file(file), m_start(start) {}
    EntryInfo Info() const override {
        EntryInfo info = m_file.Info();
        info.size = info.size > static_cast<std::int64_t>(m_start)
                        ? info.size - static_cast<std::int64_t>(m_start)
                        : 0;
        return info;
    }
    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset > UINT64_MAX - m_start)
            return 0;
        return m_file.ReadAt(m_start + offset, out);
    }

  private:
    OpenFile& m_file;
    std::uint64_t m_start;
};

// UPX: its sections "UPX0" and "UPX1" and its pack header ("UPX!") in the headers after the
// section table, with the packer's version as text just before it ("3.96\0UPX!").
std::optional<InstallerStructure> FindUpx(ByteSource& source, const pe::PeImage& image) {
    bool upx0 = false, upx1 = false;
    for (const pe::Section& section : image.sections) {
        upx0 = upx0 || section.name == "UPX0";
        upx1 = upx1 || section.name == "UPX1";
    }
    if (!upx0 || !upx1)
        return std::nullopt;
    std::uint64_t end = std::min<std::uint64_t>(image.sizeOfHeaders, kUpxHeaderArea);
    for (const pe::Section& section : image.sections) {
        if (section.sizeOfRawData != 0 && section.pointerToRawData != 0)
            end = std::min<std::uint64_t>(end, section.pointerToRawData);
    }
    end = std::min(end, source.Size());
    auto bytes = source.Slice(0, end);
    if (!bytes)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::size_t at = text.find("UPX!");
    if (at == std::string_view::npos)
        return std::nullopt;
    InstallerStructure upx{"upx", at, std::nullopt};
    // The version: digits and dots ending with a NUL right before the magic.
    if (at >= 2 && text[at - 1] == '\0') {
        std::size_t start = at - 1;
        while (start > 0 && start > at - 16 &&
               ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == '.'))
            --start;
        const std::string_view version = text.substr(start, at - 1 - start);
        if (!version.empty() && version.front() != '.' &&
            version.find('.') != std::string_view::npos)
            upx.builderVersion = std::string(version);
    }
    return upx;
}

void FindAtOverlay(OpenFile& file, ByteSource& source, std::uint64_t overlay, std::uint64_t size,
                   std::vector<InstallerStructure>& found) {
    std::optional<std::uint64_t> sevenZip;
    if (IsSevenZip(source, overlay, size))
        sevenZip = overlay;
    else if (auto after = AfterSfxConfig(source, overlay, size);
             after && IsSevenZip(source, *after, size))
        sevenZip = after;
    if (sevenZip)
        found.push_back({"7z-sfx", *sevenZip, std::nullopt});
    if (cfb::HasSignature(source, overlay)) {
        InstallerStructure package{"msi-in-exe", overlay, std::nullopt};
        OffsetFile inner(file, overlay);
        if (auto info = msi::ReadPackageInfo(inner, size - overlay);
            info && !info->properties.empty())
            package.package = std::move(*info);
        found.push_back(std::move(package));
    }
    // A cabinet: "MSCF", a reserved zero, and its length, which lies inside the file.
    if (HasTextAt(source, overlay, "MSCF")) {
        const auto reserved = pe::ReadU32(source, overlay + 4);
        const auto length = pe::ReadU32(source, overlay + 8);
        if (reserved && length && *reserved == 0 && *length >= 36 && *length <= size - overlay)
            found.push_back({"cab-in-exe", overlay, std::nullopt});
    }
}

std::vector<InstallerStructure> FindInPe(OpenFile& file, ByteSource& source, std::uint64_t size,
                                         const pe::PeImage& image) {
    std::vector<InstallerStructure> found;
    if (auto overlay = OverlayStart(image, size)) {
        if (auto nsis = FindNsis(source, *overlay, size)) {
            // makensis states its version in the manifest it gives the loader.
            if (auto manifest = ReadAppManifest(source, image))
                nsis->builderVersion = NsisVersionOf(manifest->text);
            found.push_back(*nsis);
        }
        FindAtOverlay(file, source, *overlay, size, found);
    }
    if (auto upx = FindUpx(source, image))
        found.push_back(*upx);
    if (auto inno = FindInno(source, image))
        found.push_back(*inno);
    for (const pe::Section& section : image.sections) {
        if (section.name != ".wixburn")
            continue;
        const auto magic = pe::ReadU32(source, section.pointerToRawData);
        if (section.sizeOfRawData >= 8 && magic && *magic == kBurnMagic)
            found.push_back({"wix-burn", section.pointerToRawData, std::nullopt});
        break;
    }
    return found;
}

}  // namespace

std::vector<InstallerStructure> FindInstallerStructures(OpenFile& file, std::uint64_t size,
                                                        const pe::PeImage* image) {
    try {
        FileSource source(file);
        size = std::min(size, source.Size());
        if (image)
            return FindInPe(file, source, size, *image);
        // A package: a compound file with a Property table; it states what made it in its
        // summary information.
        if (cfb::HasSignature(source)) {
            auto info = msi::ReadPackageInfo(file, size);
            if (!info || info->properties.empty())
                return {};
            InstallerStructure package{"msi", 0, std::nullopt};
            auto it = info->summary.find("CreatingApplication");
            if (it != info->summary.end() && !it->second.empty())
                package.builderVersion = it->second;
            return {package};
        }
    } catch (const std::exception&) {
    }
    return {};
}

namespace {

constexpr StructureBacking kStructureBackings[] = {
    {"windows-msi", "msi"},
    {"nsis", "nsis"},
    {"inno-setup", "inno-setup"},
    {"wix-toolset", "wix-burn"},
    {"upx", "upx"},
    {"7z-sfx", "7z-sfx"},
    {"7z-sfx-tarnovel", "7z-sfx"},
    {"7z-sfx-modified", "7z-sfx"},
    {"cab-sfx", "cab-in-exe"},
};

}  // namespace

std::span<const StructureBacking> StructureBackings() {
    return kStructureBackings;
}

std::optional<bool> InstallerConfirmed(std::string_view installerId,
                                       const std::vector<InstallerStructure>& found) {
    for (const StructureBacking& backing : kStructureBackings) {
        if (backing.installerId != installerId)
            continue;
        for (const InstallerStructure& one : found) {
            std::string_view kinds = backing.kinds;
            while (!kinds.empty()) {
                const std::size_t comma = kinds.find(',');
                if (kinds.substr(0, comma) == one.kind)
                    return true;
                kinds =
                    comma == std::string_view::npos ? std::string_view() : kinds.substr(comma + 1);
            }
        }
        return false;
    }
    return std::nullopt;
}

}  // namespace tovalis
