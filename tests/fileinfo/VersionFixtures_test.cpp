// Every fixture of the table through our whole layer: the size query, the version resource
// class and the record reader. Each row has a clear answer and none may crash.
#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "FixtureFiles.h"
#include "VersionFixtures.h"
#include "fileinfo/MyFileInfo.h"
#include "fileinfo/VerInfo.h"

namespace tovalis {
namespace {

using test::VersionFixture;

std::u16string VerInfoOutcome(const std::u16string& path) {
    try {
        TVerInfoRes res(path);
        return u"";
    } catch (const ENoVerInfoError& e) {
        return e.Message();
    } catch (const EVerInfoError& e) {
        return e.Message();
    } catch (const eNoFixeVerInfo& e) {
        return e.Message();
    }
}

// What constructing the class raises (its message, after the class's name), or, when it
// loads, its answers.
std::u16string VerInfoAnswers(const std::u16string& path,
                              std::optional<std::span<const std::byte>> data = std::nullopt) {
    try {
        const TVerInfoRes res = data ? TVerInfoRes(path, *data) : TVerInfoRes(path);
        std::u16string answers =
            res.FileVersion() + u" " + res.ProductVersion() + u" " + res.FileOS();
        for (const auto& flag : res.FileFlags())
            answers += u" " + flag;
        for (const std::u16string& key : test::RecordKeys())
            answers += u" [" + res.GetUserDefKeyString(key) + u"]";
        return answers;
    } catch (const ENoVerInfoError& e) {
        return u"ENoVerInfoError: " + e.Message();
    } catch (const EVerInfoError& e) {
        return u"EVerInfoError: " + e.Message();
    } catch (const eNoFixeVerInfo& e) {
        return u"eNoFixeVerInfo: " + e.Message();
    }
}

TEST(VersionFixturesTest, EachFixtureHasItsClearAnswer) {
    const auto dir = test::OutputDir("fixtures");
    for (const VersionFixture& f : test::VersionFixtures()) {
        SCOPED_TRACE(f.name);
        const std::u16string path = test::U16(test::WriteFixture(dir, f));

        std::uint32_t handle = 7;
        const std::uint32_t size = GetFileVersionInfoSizeW(path, handle);
        EXPECT_EQ(size > 0, f.hasVersionData);
        EXPECT_EQ(handle, 0u);
        if (f.bytes) {
            EXPECT_LE(size, 2 * f.bytes->size() + 4);
        }

        const std::u16string outcome = VerInfoOutcome(path);
        EXPECT_EQ(ToUtf8(outcome.starts_with(u"loaded: ") ? u"" : outcome), ToUtf8(f.verInfoError));

        // The strings of the first translation, as the record reader asks for them.
        std::vector<std::byte> buffer(size);
        if (size > 0) {
            ASSERT_TRUE(GetFileVersionInfoW(path, handle, buffer));
        }
        for (const std::u16string& key : test::RecordKeys()) {
            auto expected = f.strings.find(key);
            EXPECT_EQ(ToUtf8(QueryVersionString(buffer, key)),
                      expected == f.strings.end() ? "" : ToUtf8(expected->second))
                << ToUtf8(key);
        }

        // The record reader fills the strings for a program and never raises.
        TFileVersionInfo info;
        ASSERT_NO_THROW(ReadFileVersionInfo(path, info));
        if (f.extension == ".exe" && f.bytes) {
            EXPECT_EQ(ToUtf8(info.CompanyName), ToUtf8(QueryVersionString(buffer, u"CompanyName")));
            EXPECT_EQ(ToUtf8(info.PrivateBuildStr),
                      ToUtf8(QueryVersionString(buffer, u"PrivateBuild")));
        }

        // GetFileVersionString answers the same FileVersion string, or empty, and never raises.
        EXPECT_EQ(ToUtf8(GetFileVersionString(path)),
                  ToUtf8(QueryVersionString(buffer, u"FileVersion")));
    }
}

// The headers and version data read once give what the path alone gives: the same size, the same
// class (or exception) and the same record.
TEST(VersionFixturesTest, DataReadOnceGivesWhatThePathGives) {
    const auto dir = test::OutputDir("fixtures-once");
    for (const VersionFixture& f : test::VersionFixtures()) {
        SCOPED_TRACE(f.name);
        const std::u16string path = test::U16(test::WriteFixture(dir, f));
        const VersionFile once = ReadVersionFile(path);
        std::uint32_t handle = 0;
        EXPECT_EQ(once.data.size(), GetFileVersionInfoSizeW(path, handle));
        EXPECT_EQ(ToUtf8(VerInfoAnswers(path, once.data)), ToUtf8(VerInfoAnswers(path)));
        TFileVersionInfo byName;
        ReadFileVersionInfo(path, byName);
        TFileVersionInfo fromData;
        ReadFileVersionInfo(path, once.image ? &*once.image : nullptr, once.data, fromData);
        EXPECT_EQ(ToUtf8(fromData.FileType), ToUtf8(byName.FileType));
        EXPECT_EQ(ToUtf8(fromData.CompanyName), ToUtf8(byName.CompanyName));
        EXPECT_EQ(ToUtf8(fromData.FileVersion), ToUtf8(byName.FileVersion));
        EXPECT_EQ(ToUtf8(fromData.FileFunction), ToUtf8(byName.FileFunction));
        EXPECT_EQ(fromData.PrivateBuild, byName.PrivateBuild);
    }
    // No version data: the class raises as for a file without it.
    EXPECT_EQ(ToUtf8(VerInfoAnswers(u"any.exe", std::span<const std::byte>())),
              "ENoVerInfoError: No Version Info Available.");
}

}  // namespace
}  // namespace tovalis
