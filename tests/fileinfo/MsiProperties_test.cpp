// The summary information and the Property table of Windows Installer packages: the wixl package
// of tests/data/trust/make-fixtures.sh (made from tests/data/sample/sample.wxs) against what its
// source says, hand-made streams for the string pool's corners, and damaged copies that must
// give none or part of the answer without crashing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "fileinfo/MsiProperties.h"
#include "fileinfo/TrustFixtures.h"
#include "platform/FileSystem.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

const fs::path kFixtures = test::kTrustFixtures;
using test::ReadAll;
using test::Utc;

std::optional<msi::PackageInfo> Read(const std::vector<std::byte>& bytes) {
    BytesFile file(bytes);
    return msi::ReadPackageInfo(file, bytes.size());
}

const std::regex kGuid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");

class MsiPropertiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kFixtures / "stamp"))
            << "trust fixtures were not made (see tests/data/trust/make-fixtures.sh)";
        m_package = ReadAll(kFixtures / "unsigned.msi");
        ASSERT_FALSE(m_package.empty());
    }
    std::vector<std::byte> m_package;
};

TEST_F(MsiPropertiesTest, TheWixlPackageSaysWhatItsSourceSays) {
    // Signing adds a stream but changes neither the summary nor the tables.
    for (const char* name : {"unsigned.msi", "signed-sha256.msi", "signed-sha1-dse.msi"}) {
        SCOPED_TRACE(name);
        const auto info = Read(ReadAll(kFixtures / name));
        ASSERT_TRUE(info);
        const Map& p = info->properties;
        EXPECT_EQ(p.at("ProductName"), "Tovalis Sample Package");
        EXPECT_EQ(p.at("ProductVersion"), "1.2.3.0");
        EXPECT_EQ(p.at("Manufacturer"), "Tovalis Project");
        EXPECT_EQ(p.at("UpgradeCode"), "{5C7D6A4E-3B1F-4E0A-9C52-7A1D2E3F4B60}");
        EXPECT_EQ(p.at("ProductLanguage"), "1033");
        EXPECT_TRUE(std::regex_match(p.at("ProductCode"), kGuid)) << p.at("ProductCode");

        const Map& s = info->summary;
        EXPECT_EQ(s.at("Title"), "Installation Database");
        EXPECT_EQ(s.at("Subject"), "Tovalis sample package");  // the package's Description
        EXPECT_EQ(s.at("Author"), "Tovalis Project");
        EXPECT_EQ(s.at("Comments"), "Installs one text file");
        EXPECT_EQ(s.at("Template"), "Intel;1033");
        EXPECT_TRUE(std::regex_match(s.at("RevisionNumber"), kGuid)) << s.at("RevisionNumber");
        EXPECT_NE(s.at("RevisionNumber"), p.at("ProductCode"));
    }
}

TEST_F(MsiPropertiesTest, WhatIsNoPackageGivesNone) {
    for (const char* name : {"not-a-package.msi", "truncated.msi", "unsigned.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Read(ReadAll(kFixtures / name)));
    }
    EXPECT_FALSE(Read({}));
}

// Every answer from a damaged copy is part of the whole package's answer.
void ExpectPartOf(const std::optional<msi::PackageInfo>& part, const msi::PackageInfo& whole) {
    if (!part)
        return;
    for (const auto& [key, value] : part->properties)
        EXPECT_EQ(whole.properties.count(key) ? whole.properties.at(key) : "<none>", value) << key;
    for (const auto& [key, value] : part->summary)
        EXPECT_EQ(whole.summary.count(key) ? whole.summary.at(key) : "<none>", value) << key;
}

TEST_F(MsiPropertiesTest, CutShortCopiesGiveNoneOrPart) {
    const auto whole = Read(m_package);
    ASSERT_TRUE(whole);
    for (std::size_t length = 0; length < m_package.size(); length += 509) {
        SCOPED_TRACE(length);
        std::vector<std::byte> cut(m_package.begin(),
                                   m_package.begin() + static_cast<std::ptrdiff_t>(length));
        ExpectPartOf(Read(cut), *whole);
    }
}

TEST_F(MsiPropertiesTest, OverwrittenCopiesDoNotCrash) {
    for (std::byte fill : {std::byte{0x00}, std::byte{0xFF}, std::byte{0x41}}) {
        for (std::size_t at = 0; at < m_package.size(); at += 131) {
            std::vector<std::byte> copy = m_package;
            for (std::size_t i = at; i < std::min(copy.size(), at + 64); ++i)
                copy[i] = fill;
            (void)Read(copy);  // no answer is checked: only that it comes back
        }
    }
}

// Little-endian bytes of 16-bit or 24-bit values.
std::vector<std::byte> Le(std::initializer_list<std::uint32_t> values, int width) {
    std::vector<std::byte> bytes;
    for (std::uint32_t v : values)
        for (int i = 0; i < width; ++i)
            bytes.push_back(std::byte((v >> (8 * i)) & 0xFF));
    return bytes;
}

std::vector<std::byte> Text(std::string_view text) {
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

TEST(MsiPropertyTable, StringPoolCorners) {
    struct Case {
        const char* name;
        std::vector<std::byte> pool;  // as 16-bit words
        std::string data;
        std::vector<std::byte> table;
        Map expected;
    };
    const std::string longValue(70000, 'x');
    const Case cases[] = {
        {"two rows",
         Le({0, 0, 1, 1, 1, 1, 1, 1, 2, 1}, 2),
         "ABxyz",
         Le({1, 2, 3, 4}, 2),
         {{"A", "x"}, {"B", "yz"}}},
        {"three-byte references",
         Le({0, 0x8000, 1, 1, 1, 1}, 2),
         "KV",
         Le({1, 2}, 3),
         {{"K", "V"}}},
        {"a long string takes two pool entries but one id",
         Le({0, 0, 1, 1, 0, 1, 70000 & 0xFFFF, 70000 >> 16, 1, 1}, 2),
         "L" + longValue + "K",
         Le({3, 1, 1, 2}, 2),
         {{"K", "L"}, {"L", longValue}}},
        {"an empty pool entry still has an id",
         Le({0, 0, 0, 0, 1, 1, 1, 1}, 2),
         "NV",
         Le({2, 3}, 2),
         {{"N", "V"}}},
        {"a null value", Le({0, 0, 1, 1}, 2), "N", Le({1, 0}, 2), {{"N", ""}}},
        {"ids past the pool leave their rows out, names or values",
         Le({0, 0, 1, 1, 1, 1}, 2),
         "AB",
         Le({1, 9, 1, 2, 2, 9}, 2),
         {{"A", "B"}}},
        {"strings past the data are missing",
         Le({0, 0, 1, 1, 1, 1, 500, 1}, 2),
         "AB",
         Le({1, 2, 2, 3}, 2),
         {{"A", "B"}}},
        {"a table of half a row", Le({0, 0, 1, 1}, 2), "A", Le({1, 1, 1}, 2), {}},
        {"no pool header", {}, "A", Le({1, 1}, 2), {}},
        {"a cut long-string entry", Le({0, 0, 0, 1, 5}, 2), "AAAAA", Le({1, 1}, 2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msi::ReadPropertyTable(c.pool, Text(c.data), c.table), c.expected);
    }
}

TEST(MsiPropertyTable, TextIsUtf8OrWindows1252) {
    EXPECT_EQ(msi::TextToUtf8("plain"), "plain");
    EXPECT_EQ(msi::TextToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(msi::TextToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(MsiPropertyTable, StreamNamesDecode) {
    // "!Property" as a table stream: the marker, then pairs of name characters packed.
    const auto pack = [](char a, char b) {
        const std::string chars =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
        return static_cast<char16_t>(0x3800 + chars.find(a) + chars.find(b) * 64);
    };
    const std::u16string stored = {0x4840, pack('P', 'r'), pack('o', 'p'), pack('e', 'r'),
                                   pack('t', 'y')};
    EXPECT_EQ(msi::DecodeStreamName(stored), u"!Property");
    const std::u16string single = {0x4840, pack('_', 'S'), static_cast<char16_t>(0x4800 + 10)};
    EXPECT_EQ(msi::DecodeStreamName(single), u"!_SA");
    EXPECT_EQ(msi::DecodeStreamName(u"\x05SummaryInformation"), u"\x05SummaryInformation");
}

// A summary stream with one section: the header, the section, then the properties.
std::vector<std::byte> Summary(const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                               std::uint32_t claimedCount) {
    std::vector<std::byte> out = Le({0xFFFE, 0}, 2);
    out.resize(44);
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::byte((v >> (8 * i)) & 0xFF));
    };
    put32(48);  // the section's offset
    const std::size_t section = out.size();
    put32(0);  // size, not read
    put32(claimedCount);
    std::uint32_t offset = 8 + 8 * static_cast<std::uint32_t>(texts.size());
    for (const auto& [id, text] : texts) {
        put32(id);
        put32(offset);
        offset += 8 + static_cast<std::uint32_t>(text.size());
    }
    for (const auto& [id, text] : texts) {
        put32(30);
        put32(static_cast<std::uint32_t>(text.size()));
        for (char c : text)
            out.push_back(std::byte(static_cast<unsigned char>(c)));
    }
    (void)section;
    return out;
}

TEST(MsiSummary, TextsByName) {
    const auto s = Summary({{2, std::string("T\0", 2)}, {9, "{G}"}, {42, "other"}}, 3);
    EXPECT_EQ(msi::ReadSummaryInformation(s), (Map{{"Title", "T"}, {"RevisionNumber", "{G}"}}));
    // More properties claimed than there are: those that are there.
    const auto more = Summary({{4, "A"}}, 0xFFFFFFFF);
    EXPECT_EQ(msi::ReadSummaryInformation(more), (Map{{"Author", "A"}}));
    // A length past the end: left out.
    auto cut = Summary({{3, "Subject text"}}, 1);
    cut.resize(cut.size() - 3);
    EXPECT_EQ(msi::ReadSummaryInformation(cut), Map{});
    // Not a property set.
    auto wrong = Summary({{3, "S"}}, 1);
    wrong[0] = std::byte{0};
    EXPECT_EQ(msi::ReadSummaryInformation(wrong), Map{});
    EXPECT_EQ(msi::ReadSummaryInformation({}), Map{});
}

}  // namespace
}  // namespace tovalis
