#include "app/Examination.h"

#include <algorithm>
#include <exception>

#include "fileinfo/Authenticode.h"
#include "identify/ScanWindows.h"
#include "platform/ReadPass.h"
#include "platform/Text.h"
#include "platform/VersionApi.h"

namespace tovalis {

namespace {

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

Examination::Examination(FileSystem& files, std::u16string path, Clock& clock)
    : m_files(files), m_clock(clock), m_path(std::move(path)) {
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

Examination::Examination(FileSystem& files, std::u16string path, std::unique_ptr<OpenFile> file,
                         Clock& clock)
    : m_files(files), m_clock(clock), m_path(std::move(path)), m_file(std::move(file)) {
    if (m_file)
        m_info = m_file->Info();
    else
        m_info = m_files.Stat(ToUtf8(m_path));
}

Examination::~Examination() = default;

const std::shared_ptr<ScanRecord>& Examination::Scan() {
    if (!m_scan)
        m_scan = std::make_shared<ScanRecord>(PatternDatabase::Signatures(), kSecondWindow);
    return m_scan;
}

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
    if (!m_kind) {
        if (!m_file || m_info.kind != EntryKind::Regular)
            m_kind = FileKind::Unreadable;
        else
            m_kind = JudgeFileKind(Source(), Image());
    }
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
        else if (!m_wantHashes || hashes)
            m_trust = VerifyOpenFileTrust(*m_file, Source(), Image(), Scan().get(), m_clock);
        else
            m_trust = CheckTrustAndHash();
    }
    return *m_trust;
}

const pe::PeImage* Examination::ProgramImage() {
    const FileKind kind = Kind();
    return kind == FileKind::Pe32 || kind == FileKind::Pe32Plus ? Image() : nullptr;
}

namespace {

// Passes chunks on and notes whether any arrived.
class NotingSink final : public ChunkSink {
  public:
    explicit NotingSink(ChunkSink& next) : m_next(next) {}
    void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
        m_fed = true;
        m_next.Consume(offset, bytes);
    }
    bool Fed() const { return m_fed; }

  private:
    ChunkSink& m_next;
    bool m_fed = false;
};

}  // namespace

TrustReport Examination::CheckTrustAndHash() {
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(m_info.size, 0));
    HashSinks sinks(ProgramImage(), size);
    ScanRecord* scan = Scan().get();
    // A signed program's digest pass feeds the scan and the whole file's digest on its worker
    // thread; its image digest is ours too when it is a SHA-256, else our image sink joins.
    ChunkSink* const both[] = {scan, &sinks.Whole()};
    FanOutSink fanOut(both);
    NotingSink alongside(fanOut);
    authenticode::SharedImageDigest shared{sinks.Image(), {}};
    TrustReport report =
        VerifyOpenFileTrust(*m_file, Source(), Image(), &alongside, shared, m_clock);
    if (alongside.Fed()) {
        if (!shared.sha256.empty())
            sinks.TakeImageDigest(std::move(shared.sha256));
        hashes = sinks.Finish();
        return report;
    }
    // The check read no more than the headers: one pass of our own, the whole file's digest on
    // this thread, the image digest and the scan beside it.
    try {
        ChunkSink* const rest[] = {sinks.Image(), scan};
        FanOutSink beside(rest);
        ChunkSink* const passSinks[] = {&sinks.Whole(), &beside};
        const PassResult pass = ReadPass(*m_file, 0, size, passSinks);
        hashes = pass.error == 0 && pass.end == size ? sinks.Finish() : Hashes{};
    } catch (const std::exception&) {
        hashes = Hashes{};
    }
    return report;
}

}  // namespace tovalis
