// One examination over an in-memory file system: what the file is, one open for every stage,
// and the faults of a file that cannot be opened or is cut short while read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/Examination.h"
#include "fakes/FakeFileSystem.h"
#include "platform/PeBuilder.h"

namespace tovalis::test {
namespace {

// Copies the text's bytes unchanged, NULs included, into the byte vector that the fake file system
// stores.
std::vector<std::byte> Bytes(const std::string& text) {
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// A PE carrying one full English version table; pe32Plus picks PE32+ headers over PE32.
std::vector<std::byte> VersionedPe(bool pe32Plus) {
    VersionLayout layout;
    layout.tables = {FullEnglishTable()};
    return BuildPeWithVersion(layout, pe32Plus).bytes;
}

TEST(ExaminationTest, WhatTheFileIs) {
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        FileKind kind;
    };
    std::vector<std::byte> cutPe = VersionedPe(true);
    cutPe.resize(cutPe.size() / 2);  // sections now point past the end
    // Each case is judged by its bytes alone under the same path; the compound-file case is an
    // 8-byte signature padded with zeros to 512 bytes, and plain text is Other, not Truncated.
    const Case cases[] = {
        {"empty", {}, FileKind::Empty},
        {"PE32", VersionedPe(false), FileKind::Pe32},
        {"PE32+", VersionedPe(true), FileKind::Pe32Plus},
        {"OLE compound file",
         Bytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0')),
         FileKind::Msi},
        {"DOS header without PE headers", Bytes("MZ" + std::string(100, 'x')), FileKind::Truncated},
        {"PE cut short", cutPe, FileKind::Truncated},
        {"text", Bytes("Inno Setup Setup Data (6.2.0)"), FileKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem files;
        files.Add("/fake/f.exe", c.bytes);
        Examination exam(files, u"/fake/f.exe");
        EXPECT_EQ(exam.Kind(), c.kind);
        // Size is the byte count in every case, including the empty and cut-short files.
        EXPECT_EQ(exam.Size(), static_cast<std::int64_t>(c.bytes.size()));
    }
}

TEST(ExaminationTest, EveryStageReadsTheOneOpenFile) {
    FakeFileSystem files;
    files.Add("/fake/setup.exe", VersionedPe(true));
    Examination exam(files, u"/fake/setup.exe");
    EXPECT_EQ(exam.Kind(), FileKind::Pe32Plus);
    EXPECT_FALSE(exam.VersionData().empty());
    EXPECT_EQ(exam.VersionInfo().CompanyName, u"Example Makers Ltd.");
    EXPECT_EQ(exam.Trust().reason, "unsigned");
    ASSERT_NE(exam.File(), nullptr);
    // The 10485760-byte scan limit is above this file's size, so the scan covers all of it.
    exam.Scan()->ScanTo(*exam.File(), 10485760);
    EXPECT_EQ(exam.Scan()->Scanned(), static_cast<std::uint64_t>(exam.Size()));
    // Replacing the path changes nothing for the stages already open.
    files.Add("/fake/setup.exe", Bytes("nullsoftinst"));
    EXPECT_EQ(exam.VersionInfo().CompanyName, u"Example Makers Ltd.");
    // One open serves every stage, and the size is known without a separate stat.
    EXPECT_EQ(files.opens, 1);
    EXPECT_EQ(files.stats, 0);
}

TEST(ExaminationTest, AFileThatCannotBeOpenedIsSizedByItsEntry) {
    FakeFileSystem files;
    // The entry refuses to open with EACCES yet still holds 100 bytes, which is what Size reports.
    files.Add("/fake/locked.exe", Bytes(std::string(100, 'x'))).openError = EACCES;
    Examination exam(files, u"/fake/locked.exe");
    EXPECT_EQ(exam.OpenError(), EACCES);
    EXPECT_EQ(exam.File(), nullptr);
    EXPECT_EQ(exam.Size(), 100);
    EXPECT_EQ(exam.Kind(), FileKind::Unreadable);
    EXPECT_TRUE(exam.VersionData().empty());
    EXPECT_EQ(exam.Trust().reason, "missing");

    // A path never added fails with ENOENT, and with no entry the size is -1.
    Examination gone(files, u"/fake/gone.exe");
    EXPECT_EQ(gone.OpenError(), ENOENT);
    EXPECT_EQ(gone.Size(), -1);
}

TEST(ExaminationTest, AFileCutShortWhileReadGivesNoVersionData) {
    FakeFileSystem files;
    std::vector<std::byte> pe = VersionedPe(true);
    const std::size_t size = pe.size();
    // cutAt ends the readable bytes 16 before the entry's size, so reading the version data comes
    // up short and the file counts as Truncated.
    files.Add("/fake/setup.exe", std::move(pe)).cutAt = size - 16;
    Examination exam(files, u"/fake/setup.exe");
    EXPECT_TRUE(exam.VersionData().empty());
    EXPECT_EQ(exam.VersionInfo().CompanyName, u"");
    EXPECT_EQ(exam.Kind(), FileKind::Truncated);
}

}  // namespace
}  // namespace tovalis::test
