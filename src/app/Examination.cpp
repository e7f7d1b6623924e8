#include "app/Examination.h"

#include <algorithm>
#include <cstring>

#include "identify/ScanWindows.h"
#include "platform/Text.h"
#include "platform/VersionApi.h"

namespace tovalis {

namespace {

constexpr std::uint8_t kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// An empty source for a file that could not be opened: every slice is outside it.
class NoSource final : public ByteSource {
  public:
    std::uint64_t Size() const override { return 0; }
    std::optional<std::span<const std::byte>> Slice(std::uint64_t, std::uint64_t) override {
        return std::nullopt;
    }
    bool CutShort() const override { return false; }
};

}  // namespace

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

Examination::Examination(FileSystem& files, std::u16string path, Clock& clock)
    : m_files(files),
      m_clock(clock),
      m_path(std::move(path)),
      m_scan(std::make_shared<ScanRecord>(PatternDatabase::Signatures(), kSecondWindow)) {
    const std::string utf8 = ToUtf8(m_path);
    auto opened = m_files.Open(utf8);
    if (auto* file = std::get_if<std::unique_ptr<OpenFile>>(&opened)) {
        m_file = std::move(*file);
        m_info = m_file->Info();
    } else {
        m_openError = std::get<int>(opened);
        // The size of what cannot be opened still comes from its directory entry.
        m_info = m_files.Stat(utf8);
    }
}

Examination::~Examination() = default;

ByteSource& Examination::Source() {
    if (!m_source) {
        if (m_file && m_info.kind == EntryKind::Regular)
            m_source = std::make_unique<FileSource>(*m_file);
        else
            m_source = std::make_unique<NoSource>();
    }
    return *m_source;
}

const pe::PeImage* Examination::Image() {
    if (!m_imageParsed) {
        m_imageParsed = true;
        m_image = pe::ParsePe(Source());
    }
    return m_image ? &*m_image : nullptr;
}

FileKind Examination::Kind() {
    if (m_kind)
        return *m_kind;
    ByteSource& source = Source();
    if (!m_file || m_info.kind != EntryKind::Regular) {
        m_kind = FileKind::Unreadable;
    } else if (source.Size() == 0) {
        m_kind = FileKind::Empty;
    } else if (const pe::PeImage* image = Image()) {
        m_kind = image->pe32Plus ? FileKind::Pe32Plus : FileKind::Pe32;
        // Section data that lies past the end: the file was cut short.
        for (const pe::Section& section : image->sections) {
            const std::uint64_t end =
                std::uint64_t{section.pointerToRawData} + section.sizeOfRawData;
            if (section.sizeOfRawData != 0 && end > source.Size())
                m_kind = FileKind::Truncated;
        }
    } else if (auto head = source.Slice(0, sizeof kOleSignature);
               head && std::memcmp(head->data(), kOleSignature, sizeof kOleSignature) == 0) {
        m_kind = FileKind::Msi;
    } else if (auto mz = source.Slice(0, 2); mz && std::to_integer<char>((*mz)[0]) == 'M' &&
                                             std::to_integer<char>((*mz)[1]) == 'Z') {
        // A DOS header whose PE headers cannot be read whole.
        m_kind = FileKind::Truncated;
    } else {
        m_kind = FileKind::Other;
    }
    if (source.CutShort())
        m_kind = FileKind::Truncated;
    return *m_kind;
}

std::span<const std::byte> Examination::VersionData() {
    if (!m_versionData)
        m_versionData = ReadVersionData(Source(), Image());
    return *m_versionData ? std::span<const std::byte>(**m_versionData)
                          : std::span<const std::byte>();
}

const TFileVersionInfo& Examination::VersionInfo() {
    if (!m_versionInfo) {
        TFileVersionInfo info;
        ReadFileVersionInfo(m_path, Image(), VersionData(), info, typeExtension);
        m_versionInfo = std::move(info);
    }
    return *m_versionInfo;
}

const TrustReport& Examination::Trust() {
    if (!m_trust) {
        if (!m_file || m_info.kind != EntryKind::Regular)
            m_trust = TrustReport{false, "missing"};
        else
            m_trust = VerifyOpenFileTrust(*m_file, Source(), Image(), m_scan.get(), m_clock);
    }
    return *m_trust;
}

}  // namespace tovalis
