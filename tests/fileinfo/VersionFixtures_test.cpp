// Every fixture of the table through our whole layer: the size query, the version resource
// class and the record reader. Each row has a clear answer and none may crash.
#include <gtest/gtest.h>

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

        EXPECT_EQ(ToUtf8(VerInfoOutcome(path)), ToUtf8(f.verInfoError));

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

}  // namespace
}  // namespace tovalis
