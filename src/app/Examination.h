// One examined file as one value. The file is opened once and its kind and size taken once;
// every stage (version resource, trust check, scan) reads from that one descriptor with
// bounded reads, so all of them judge the same bytes even if the path is replaced meanwhile.
// Each stage runs on first use and keeps its answer; the window model walks the stages in its
// own order and shows what they found, the command line prints the value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fileinfo/MyFileInfo.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "identify/Scanner.h"
#include "identify/SignatureRules.h"
#include "platform/ByteSource.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"

namespace tovalis {

// What the file is, from its first bytes and headers.
enum class FileKind {
    Unreadable,  // it could not be opened, or is not a regular file
    Empty,
    Pe32,
    Pe32Plus,
    Msi,        // an OLE compound file, as Windows Installer packages are
    Truncated,  // a program whose headers point past its end, or cut short while read
    Other,
};

std::string_view FileKindName(FileKind kind);

class Examination {
  public:
    Examination(FileSystem& files, std::u16string path, Clock& clock = SystemClock());
    Examination(const Examination&) = delete;
    Examination& operator=(const Examination&) = delete;
    ~Examination();

    const std::u16string& Path() const { return m_path; }
    // The system error number of the one open; 0 when the file is open.
    int OpenError() const { return m_openError; }
    // The open file, or none when it could not be opened.
    OpenFile* File() const { return m_file.get(); }
    // The size the File Size field shows: as the open file reported it, or as the path's entry
    // gives it when the file could not be opened; -1 when there is no entry.
    std::int64_t Size() const { return m_info.size; }

    FileKind Kind();
    // The PE headers, parsed once; none for anything that is no PE file.
    const pe::PeImage* Image();
    // The version data (as the version-information service gives it); empty when none.
    std::span<const std::byte> VersionData();
    // The file version record read from that data.
    const TFileVersionInfo& VersionInfo();
    // The trust check. For a signed file its digest pass also feeds the scan.
    const TrustReport& Trust();
    // The scan's findings so far; the Identify command widens it window by window.
    const std::shared_ptr<ScanRecord>& Scan() { return m_scan; }

    // What the Identify command found: the rule that matched (none: "Unknown" or not scanned).
    std::optional<SignatureHit> hit;
    // The length of the scan window the Identify command last tested the rules in (0: never).
    std::uint64_t hitWindow = 0;

    // The extension the file is taken to have when its content rather than its name decides
    // (".exe" for a program named "setup.bin"); empty: its name's.
    std::u16string typeExtension;

    // The file's hashes (FileFacts.h), kept once made: none until first asked for.
    struct Hashes {
        std::optional<std::string> sha256;
        std::optional<std::string> authenticodeSha256;
    };
    std::optional<Hashes> hashes;

  private:
    ByteSource& Source();

    FileSystem& m_files;
    Clock& m_clock;
    std::u16string m_path;
    std::unique_ptr<OpenFile> m_file;
    int m_openError = 0;
    EntryInfo m_info;
    std::unique_ptr<ByteSource> m_source;
    std::optional<FileKind> m_kind;
    bool m_imageParsed = false;
    std::optional<pe::PeImage> m_image;
    std::optional<std::optional<std::vector<std::byte>>> m_versionData;
    std::optional<TFileVersionInfo> m_versionInfo;
    std::optional<TrustReport> m_trust;
    std::shared_ptr<ScanRecord> m_scan;
};

}  // namespace tovalis
