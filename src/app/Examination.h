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

#include "app/FileHashes.h"
#include "app/FileKind.h"
#include "fileinfo/MyFileInfo.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "identify/Scanner.h"
#include "identify/SignatureRules.h"
#include "platform/ByteSource.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"

namespace tovalis {

class Examination {
  public:
    // Opens the file at `path` (UTF-16) once.
    Examination(FileSystem& files, std::u16string path, Clock& clock = SystemClock());
    // Over a file already opened at `path` (a walk's content check hands its open file on).
    Examination(FileSystem& files, std::u16string path, std::unique_ptr<OpenFile> file,
                Clock& clock = SystemClock());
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
    // The scan's findings so far; the Identify command widens it window by window. Made on
    // first use (raises EOutOfMemory when its state cannot be allocated).
    const std::shared_ptr<ScanRecord>& Scan();

    // What the Identify command found: the rule that matched (none: "Unknown" or not scanned).
    std::optional<SignatureHit> hit;
    // The length of the scan window the Identify command last tested the rules in (0: never).
    std::uint64_t hitWindow = 0;

    // The extension the file is taken to have when its content rather than its name decides
    // (".exe" for a program named "setup.bin"); empty: its name's.
    std::u16string typeExtension;

    // Asks for the file's hashes (FileFacts.h) before any stage reads the file's bytes: the
    // trust check's read pass, or one pass of its own right after the check, then feeds the
    // scan and both hashes together, so the file is read once for all of them.
    void WantHashes() { m_wantHashes = true; }
    bool HashesWanted() const { return m_wantHashes; }

    // The file's hashes, kept once made: none until made.
    using Hashes = FileHashes;
    std::optional<Hashes> hashes;

  private:
    ByteSource& Source();
    // The PE headers when the file is a whole program (the Authenticode hash is of those).
    const pe::PeImage* ProgramImage();
    // The trust check with the scan and (when wanted) the hashes fed from the same read.
    TrustReport CheckTrustAndHash();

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
    bool m_wantHashes = false;
};

}  // namespace tovalis
