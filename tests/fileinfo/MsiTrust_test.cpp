// The trust check of Windows Installer packages: the package fixtures of
// tests/data/trust/make-fixtures.sh (wixl packages signed by osslsigncode) with osslsigncode as
// a second opinion, the package digest against the one osslsigncode computes, and damaged
// compound files that must answer "malformed" without crashing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileinfo/MsiSignature.h"
#include "fileinfo/TrustFixtures.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using authenticode::DigestKind;
using authenticode::Verdict;

const fs::path kFixtures = test::kTrustFixtures;
using test::ReadAll;
using test::Utc;
constexpr std::time_t kNow = 1893456000;  // 2030-01-01

std::uint32_t GetU32(const std::vector<std::byte>& bytes, std::uint64_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::to_integer<std::uint32_t>(bytes.at(offset + i));
    return value;
}

void PutU32(std::vector<std::byte>& bytes, std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = std::byte((value >> (8 * i)) & 0xFF);
}

std::string Hex(const std::vector<std::uint8_t>& digest) {
    std::string text;
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

class MsiTrustTest : public test::TrustFixtureTest {
  protected:
    static Verdict Check(const std::vector<std::byte>& bytes) {
        auto store = authenticode::TrustStore::Load((kFixtures / "store.pem").string());
        EXPECT_TRUE(store.has_value());
        return authenticode::VerifyImage(bytes, *store, kNow);
    }
};

struct PackageCase {
    const char* file;
    bool trusted;
    const char* reason;
};

const PackageCase kPackageCases[] = {
    {"signed-sha256.msi", true, ""},
    {"signed-sha1.msi", true, ""},
    {"signed-sha256-dse.msi", true, ""},
    {"signed-sha1-dse.msi", true, ""},
    {"signed-sha256-tampered.msi", false, "bad-digest"},
    {"signed-sha256-dse-tampered.msi", false, "bad-digest"},
    {"other-root.msi", false, "untrusted-root"},
    {"unsigned.msi", false, "unsigned"},
    {"truncated.msi", false, "malformed"},
    {"not-a-package.msi", false, "unsigned"},
    // The header's count of allocation table sectors raised from 1 to 64; the list past the
    // real table is free, and the header is not signed.
    {"fat-count-raised.msi", true, ""},
};

TEST_F(MsiTrustTest, EveryPackageGetsItsVerdictAndOsslsigncodeAgrees) {
    const std::string store = (kFixtures / "store.pem").string();
    for (const PackageCase& c : kPackageCases) {
        SCOPED_TRACE(c.file);
        const fs::path path = kFixtures / c.file;
        ASSERT_TRUE(fs::exists(path));
        const TrustReport report = VerifyFileTrust(FromUtf8(path.string()));
        EXPECT_EQ(report.trusted, c.trusted);
        EXPECT_EQ(report.reason, c.reason);

        const std::string command = "osslsigncode verify -CAfile '" + store + "' -in '" +
                                    path.string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        ASSERT_NE(WEXITSTATUS(status), 127) << "osslsigncode is missing";
        EXPECT_EQ(report.trusted, WEXITSTATUS(status) == 0);
    }
}

// The digest over the streams (and their metadata) is the one osslsigncode calculates.
TEST_F(MsiTrustTest, PackageDigestIsTheOneOsslsigncodeCalculates) {
    struct Case {
        const char* file;
        DigestKind kind;
        bool withMetadata;
    };
    const Case cases[] = {
        {"signed-sha256.msi", DigestKind::Sha256, false},
        {"signed-sha1.msi", DigestKind::Sha1, false},
        {"signed-sha256-dse.msi", DigestKind::Sha256, true},
        {"signed-sha1-dse.msi", DigestKind::Sha1, true},
    };
    const std::string store = (kFixtures / "store.pem").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = kFixtures / c.file;
        const std::string command =
            "osslsigncode verify -CAfile '" + store + "' -in '" + path.string() + "' 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, got);
            pclose(pipe);
        }
        const std::string label = "Calculated DigitalSignature";
        const auto at = output.find(label);
        ASSERT_NE(at, std::string::npos) << output;
        const auto colon = output.find(':', at);
        const auto start = output.find_first_not_of(' ', colon + 1);
        const std::string theirs = output.substr(start, output.find_first_of(" \n", start) - start);

        const auto bytes = ReadAll(path);
        BytesFile file(bytes);
        const auto package = cfb::CompoundFile::Open(file, bytes.size());
        ASSERT_TRUE(package.has_value());
        const auto ours = authenticode::MsiDigest(*package, c.kind, c.withMetadata);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(Hex(*ours), theirs);
    }
}

// Damaged copies of a signed package: each answers "malformed" (never a crash).
TEST_F(MsiTrustTest, DamagedCompoundFilesAreMalformed) {
    const auto original = ReadAll(kFixtures / "signed-sha256.msi");
    ASSERT_EQ(Check(original), Verdict::Trusted);
    // Version 3: 512-byte sectors; sector n starts at (n + 1) * 512.
    const std::uint64_t directory = (GetU32(original, 48) + std::uint64_t{1}) * 512;
    const std::uint64_t fat = (GetU32(original, 76) + std::uint64_t{1}) * 512;
    const std::uint32_t firstChild = GetU32(original, directory + 76);
    const std::uint64_t child = directory + firstChild * 128;
    const std::uint32_t miniStreamStart = GetU32(original, directory + 116);

    struct Case {
        const char* what;
        std::uint64_t offset;
        std::uint32_t value;
        std::uint64_t offset2 = 0;  // a second change, when not 0
        std::uint32_t value2 = 0;
    };
    const Case cases[] = {
        {"byte order", 28, 0xFFFF},
        {"sector shift of version 3", 30, 12},
        {"mini stream cutoff", 56, 8192},
        // A raised count alone reads the same file (fat-count-raised.msi); a second sector that
        // the list names past the end does not.
        {"more allocation sectors than the file has", 44, 0xFFFFFFFF, 80, 0x00FFFFFF},
        {"no allocation sector", 44, 0},
        {"allocation sector past the end", 76, 0x00FFFFFF},
        {"directory past the end", 48, 0x00FFFFFF},
        {"root is not the root", directory + 64, 0x00010016},  // name length 22, type 1
        {"a child of the root is the root", directory + 76, 0},
        {"a sibling of itself", child + 72, firstChild},
        {"a child past the directory", directory + 76, 0x00FFFFFF},
        {"the mini stream's chain loops", fat + miniStreamStart * 4, miniStreamStart},
        {"the mini stream larger than the file", directory + 120, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = original;
        PutU32(bytes, c.offset, c.value);
        if (c.offset2 != 0)
            PutU32(bytes, c.offset2, c.value2);
        EXPECT_EQ(Check(bytes), Verdict::Malformed);
    }
    // Cut short anywhere: never trusted, never a crash.
    for (std::size_t size = 0; size < original.size(); size += 509) {
        auto bytes = original;
        bytes.resize(size);
        EXPECT_NE(Check(bytes), Verdict::Trusted) << size;
    }
}

}  // namespace
}  // namespace tovalis
