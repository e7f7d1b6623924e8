#include "products/ProductRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace tovalis {
namespace {

using L = LineTest;
using V = VersionTest;
using X = ExtraTest;

struct ExpectedRule {
    int number;
    LineTest lineTest;
    std::u16string linePattern;
    std::optional<std::u16string> installer;
    ExtraTest extra;
    std::vector<std::u16string> extraValues;
    VersionTest fileTest;
    std::u16string fileText;
    VersionTest productTest;
    std::u16string productText;
    bool keyMustBeEmpty;
    std::u16string key;
};

TEST(ProductRules, WholeTableInOrder) {
    // Written out independently of the implementation.
    const std::vector<ExpectedRule> expected = {
        {1,
         L::Equal,
         u"opera,opera software asa,copyright (c) 1999-2008 opera software asa,7z setup sfx,",
         u"7z SFX-\u0430rchive",
         X::FileSize,
         {u"14480720", u"13156120"},
         V::None,
         u"",
         V::None,
         u"",
         false,
         u"/silent /launchopera 0 /setdefaultbrowser 0 /desktopshortcut 0"},
        {2,
         L::Equal,
         u"opera,opera software asa,copyright (c) 1999-2008 opera software asa,7z setup sfx,",
         u"7z SFX-\u0430rchive",
         X::FileSize,
         {u"13179184", u"14491632"},
         V::None,
         u"",
         V::None,
         u"",
         false,
         u"/silent /launchopera 0 /setdefaultbrowser 0 /desktopshortcut 0"},
        {3,
         L::Equal,
         u"opera,opera software asa,copyright (c) 1999-2008 opera software asa,7z setup sfx,",
         std::nullopt,
         X::FileNameMask,
         {u"opera_15.*.*.*_setup.exe", u"opera_16.*.*.*_setup.exe", u"opera_17.*.*.*_setup.exe",
          u"opera_18.*.*.*_setup.exe", u"opera_19.*.*.*_setup.exe", u"opera_2*.*.*.*_setup.exe"},
         V::None,
         u"",
         V::None,
         u"",
         false,
         u"/launcher.exe /install /silent /launchopera 0 /quicklaunchshortcut 0 /setdefaultbrowser "
         u"0"},
        {4,
         L::Equal,
         u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller,Adobe Systems "
         u"Incorporated,Copyright \u00A9 1996 Adobe Systems Incorporated,Adobe\u00AE Flash\u00AE "
         u"Player Installer/Uninstaller 12.0 r0,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"12,*,*,*",
         V::Mask,
         u"12,*,*,*",
         false,
         u"/install"},
        {5,
         L::Mask,
         u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller,Adobe Systems "
         u"Incorporated,Copyright \u00A9 * Adobe Systems Incorporated,Adobe\u00AE Flash\u00AE "
         u"Player Installer/Uninstaller 13.0 r0,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"13,*,*,*",
         V::Mask,
         u"13,*,*,*",
         false,
         u"/install"},
        {6,
         L::Equal,
         u"Adobe AIR,Adobe Systems Inc.,Copyright 2012, Adobe Systems Inc.,Adobe AIR Installer,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"3.9*",
         V::Mask,
         u"3.9*",
         false,
         u"-silent"},
        {7,
         L::Mask,
         u"Adobe AIR,Adobe Systems Inc.,Copyright 201*, Adobe Systems Inc.,Adobe AIR Installer,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"13.*",
         V::Mask,
         u"13.*",
         false,
         u"-silent"},
        {8,
         L::Equal,
         u"firefox,mozilla,mozilla,firefox,",
         std::nullopt,
         X::None,
         {},
         V::Exact,
         u"4.42",
         V::Exact,
         u"4.42",
         true,
         u"/S"},
        {9,
         L::Equal,
         u"\u00B5torrent,bittorrent inc.,\u00A92013 bittorrent, inc. all rights "
         u"reserved.,\u00B5torrent,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"3.3.*",
         V::Mask,
         u"3.3.*",
         true,
         u"/S /PERFORMINSTALL /NORUN"},
        {10,
         L::Equal,
         u"\u00B5torrent,bittorrent inc.,\u00A92014 bittorrent, inc. all rights "
         u"reserved.,\u00B5torrent,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"3.4.*",
         V::Mask,
         u"3.4.*",
         true,
         u"/S /PERFORMINSTALL /NORUN"},
        {11,
         L::Equal,
         u"avast! Antivirus,,Copyright (c) 2013 AVAST Software,AVAST Software Setup Engine,",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"8.*.*.*",
         V::Mask,
         u"8.*.*.*",
         true,
         u"/silent"},
        {12,
         L::Equal,
         u"avast! Antivirus,AVAST Software,Copyright (c) 2013 AVAST Software,avast! Antivirus "
         u"Installer,avast! Antivirus",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"9.*.*.*",
         V::Mask,
         u"9.*.*.*",
         true,
         u"/silent"},
        {13,
         L::Equal,
         u"avast! Antivirus,AVAST Software,Copyright (c) 2014 AVAST Software,avast! Antivirus "
         u"Installer,avast! Antivirus",
         std::nullopt,
         X::None,
         {},
         V::Mask,
         u"9.*.*.*",
         V::Mask,
         u"9.*.*.*",
         true,
         u"/silent"},
        {14,
         L::Equal,
         u"AIMP3,AIMP DevTeam,Artem Izmaylov,AIMP Setup,Based on 7z Setup SFX (x86) (\u00A9 "
         u"2005-2012 Oleg N. Scherbakov)",
         std::nullopt,
         X::None,
         {},
         V::Empty,
         u"",
         V::Exact,
         u"3.5x",
         false,
         u"/AUTO /SILENT"},
        {15,
         L::Mask,
         u".NET Framework 3.*,Microsoft Corporation,\u00A9 Microsoft Corporation. All rights "
         u"reserved.,.NET Framework 3.* Setup,",
         u"CAB SFX-\u0430rchive",
         X::None,
         {},
         V::Mask,
         u"3.5.*.*",
         V::Mask,
         u"3.5.*.*",
         false,
         u"/q /norestart"},
        {16,
         L::Mask,
         u"Microsoft .NET Framework *,Microsoft Corporation,\u00A9 Microsoft Corporation. All "
         u"rights reserved.,Microsoft .NET Framework * Setup,",
         u"Microsoft Box Stub",
         X::None,
         {},
         V::Mask,
         u"4.*.*.*",
         V::Mask,
         u"4.*.*.*",
         false,
         u"/q /norestart"},
        {17,
         L::Mask,
         u"Microsoft Visual C++ 2010 * Redistributable,Microsoft Corporation,\u00A9 Microsoft "
         u"Corporation. All rights reserved.,Microsoft Visual C++ 2010 * Redistributable Setup,",
         u"CAB SFX-\u0430rchive",
         X::None,
         {},
         V::Mask,
         u"10.0.*.*",
         V::Mask,
         u"10.0.*.*",
         false,
         u"/quiet /norestart"},
        {18,
         L::Mask,
         u"Microsoft Visual C++ 2008 Redistributable,Microsoft Corporation,\u00A9 Microsoft "
         u"Corporation. All rights reserved.,Microsoft Visual C++ 2008 Redistributable Setup,",
         u"CAB SFX-\u0430rchive",
         X::None,
         {},
         V::Mask,
         u"9.0.*.*",
         V::Mask,
         u"9.0.*.*",
         false,
         u"/q"},
        {19,
         L::Mask,
         u"Microsoft Visual C++ 2012 Redistributable * - 11.*.*,Корпорация Майкрософт,Copyright "
         u"(c) Корпорация Майкрософт. All rights reserved.,Microsoft Visual C++ 2012 "
         u"Redistributable * - 11.*.*,",
         u"CAB SFX-\u0430rchive",
         X::None,
         {},
         V::Mask,
         u"11.0.*.*",
         V::Mask,
         u"11.0.*.*",
         false,
         u"/quiet /norestart"},
        {20,
         L::Mask,
         u"Microsoft Visual C++ 2013 Redistributable * - 12.*.*,Корпорация Майкрософт,Copyright "
         u"(c) Корпорация Майкрософт. All rights reserved.,Microsoft Visual C++ 2013 "
         u"Redistributable * - 12.*.*,",
         u"CAB SFX-\u0430rchive",
         X::None,
         {},
         V::Mask,
         u"12.0.*.*",
         V::Mask,
         u"12.0.*.*",
         false,
         u"/quiet /norestart"},
        {21,
         L::Mask,
         u"AIMP3,AIMP DevTeam,Artem Izmaylov,AIMP Setup,Based on 7z Setup SFX (x*) (\u00A9 "
         u"2005-201* Oleg N. Scherbakov)",
         u"7z SFX-\u0430rchive (Tarnovel)",
         X::None,
         {},
         V::Mask,
         u"3.5*",
         V::Mask,
         u"3.*",
         false,
         u"/AUTO /SILENT"},
        {22,
         L::Mask,
         u"SumatraPDF Installer,Krzysztof Kowalczyk,Copyright 2006-201* all authors "
         u"(GPL*),SumatraPDF Installer,",
         u"Unknown",
         X::None,
         {},
         V::Mask,
         u"2.4*",
         V::Mask,
         u"2.4*",
         false,
         u"/s /register"},
        {23,
         L::Mask,
         u"SumatraPDF Installer,Krzysztof Kowalczyk,Copyright 2006-201* all authors "
         u"(GPL*),SumatraPDF Installer,",
         u"Unknown",
         X::None,
         {},
         V::Mask,
         u"2.5*",
         V::Mask,
         u"2.5*",
         false,
         u"/s /register"},
    };
    const auto& rules = ProductRules();
    ASSERT_EQ(rules.size(), 23u);
    ASSERT_EQ(expected.size(), 23u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const ProductRule& got = rules[i];
        const ExpectedRule& want = expected[i];
        SCOPED_TRACE("row " + std::to_string(want.number));
        EXPECT_EQ(got.number, want.number);
        EXPECT_FALSE(got.product.empty());
        EXPECT_EQ(got.lineTest, want.lineTest);
        EXPECT_EQ(got.linePattern, want.linePattern);
        EXPECT_EQ(got.installer.has_value(), want.installer.has_value());
        if (got.installer && want.installer) {
            EXPECT_EQ(*got.installer, *want.installer);
        }
        EXPECT_EQ(got.extra, want.extra);
        EXPECT_EQ(std::vector<std::u16string>(got.extraValues.begin(), got.extraValues.end()),
                  want.extraValues);
        EXPECT_EQ(got.fileVersion.test, want.fileTest);
        EXPECT_EQ(got.fileVersion.text, want.fileText);
        EXPECT_EQ(got.productVersion.test, want.productTest);
        EXPECT_EQ(got.productVersion.text, want.productText);
        EXPECT_EQ(got.keyMustBeEmpty, want.keyMustBeEmpty);
        EXPECT_EQ(got.key, want.key);
    }
}

struct LineCase {
    std::u16string productName, companyName, legalCopyright, fileDescription, comments;
    std::u16string line;
};

TEST(VersionSignatureLine, TrimsEachFieldAndJoinsWithCommas) {
    const std::vector<LineCase> cases = {
        {u"Demo", u"", u"", u"Demo Setup", u"", u"Demo,,,Demo Setup,"},
        {u"", u"", u"", u"", u"", u",,,,"},
        {u"  ", u"\t", u"\r\n", u" \x01 ", u"\x1F", u",,,,"},
        {u" Opera ", u"\tOpera Software ASA\n", u"c", u"d", u"e",
         u"Opera,Opera Software ASA,c,d,e"},
        {u"A  B", u"C", u"Copyright 2012, X", u"D", u"E F", u"A  B,C,Copyright 2012, X,D,E F"},
        {u"OPERA", u"", u"", u"", u"Note", u"OPERA,,,,Note"},
        // U+00A0 is above 32 and stays.
        {u"\u00A0x\u00A0", u"", u"", u"", u"", u"\u00A0x\u00A0,,,,"},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(VersionSignatureLine(c.productName, c.companyName, c.legalCopyright,
                                       c.fileDescription, c.comments),
                  c.line)
            << ToUtf8(c.line);
    }
}

// The five line fields of a product as its version resource gives them.
struct Line {
    std::u16string productName, companyName, legalCopyright, fileDescription, comments;
};

const Line kOpera = {u"Opera", u"Opera Software ASA", u"Copyright (c) 1999-2008 Opera Software ASA",
                     u"7z Setup SFX", u""};
const Line kFlash12 = {u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller",
                       u"Adobe Systems Incorporated",
                       u"Copyright \u00A9 1996 Adobe Systems Incorporated",
                       u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller 12.0 r0", u""};
const Line kFlash13 = {u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller",
                       u"Adobe Systems Incorporated",
                       u"Copyright \u00A9 1996-2014 Adobe Systems Incorporated",
                       u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller 13.0 r0", u""};
const Line kAir2012 = {u"Adobe AIR", u"Adobe Systems Inc.", u"Copyright 2012, Adobe Systems Inc.",
                       u"Adobe AIR Installer", u""};
const Line kAir2014 = {u"Adobe AIR", u"Adobe Systems Inc.", u"Copyright 2014, Adobe Systems Inc.",
                       u"Adobe AIR Installer", u""};
const Line kFirefox = {u"Firefox", u"Mozilla", u"Mozilla", u"Firefox", u""};
Line Torrent(std::u16string name, std::u16string year) {
    return {name, u"BitTorrent Inc.", u"\u00A9" + year + u" BitTorrent, Inc. All Rights Reserved.",
            name, u""};
}
const Line kAvast8 = {u"avast! Antivirus", u"", u"Copyright (c) 2013 AVAST Software",
                      u"AVAST Software Setup Engine", u""};
Line Avast9(std::u16string year) {
    return {u"avast! Antivirus", u"AVAST Software", u"Copyright (c) " + year + u" AVAST Software",
            u"avast! Antivirus Installer", u"avast! Antivirus"};
}
Line Aimp(std::u16string build) {
    return {u"AIMP3", u"AIMP DevTeam", u"Artem Izmaylov", u"AIMP Setup",
            u"Based on 7z Setup SFX (" + build + u") (\u00A9 2005-2012 Oleg N. Scherbakov)"};
}
const Line kNet35 = {u".NET Framework 3.5", u"Microsoft Corporation",
                     u"\u00A9 Microsoft Corporation. All rights reserved.",
                     u".NET Framework 3.5 Setup", u""};
const Line kNet4 = {u"Microsoft .NET Framework 4 Client Profile", u"Microsoft Corporation",
                    u"\u00A9 Microsoft Corporation. All rights reserved.",
                    u"Microsoft .NET Framework 4 Client Profile Setup", u""};
const Line kVc2010 = {u"Microsoft Visual C++ 2010  x86 Redistributable", u"Microsoft Corporation",
                      u"\u00A9 Microsoft Corporation. All rights reserved.",
                      u"Microsoft Visual C++ 2010  x86 Redistributable Setup", u""};
const Line kVc2008 = {u"Microsoft Visual C++ 2008 Redistributable", u"Microsoft Corporation",
                      u"\u00A9 Microsoft Corporation. All rights reserved.",
                      u"Microsoft Visual C++ 2008 Redistributable Setup", u""};
Line VcRussian(std::u16string year, std::u16string version, std::u16string company) {
    const std::u16string name =
        u"Microsoft Visual C++ " + year + u" Redistributable (x86) - " + version;
    return {name, company,
            u"Copyright (c) \u041a\u043e\u0440\u043f\u043e\u0440\u0430\u0446\u0438\u044f "
            u"\u041c\u0430\u0439\u043a\u0440\u043e\u0441\u043e\u0444\u0442. All rights reserved.",
            name, u""};
}
const std::u16string kRussianCompany = u"Корпорация Майкрософт";
const std::u16string kRussianCompanyCapitals = u"КОРПОРАЦИЯ МАЙКРОСОФТ";
Line Sumatra(std::u16string years) {
    return {u"SumatraPDF Installer", u"Krzysztof Kowalczyk",
            u"Copyright " + years + u" all authors (GPLv3)", u"SumatraPDF Installer", u""};
}

const std::u16string k7z = u"7z SFX-\u0430rchive";
const std::u16string k7zLatin = u"7z SFX-archive";
const std::u16string k7zTarnovel = u"7z SFX-\u0430rchive (Tarnovel)";
const std::u16string kCab = u"CAB SFX-\u0430rchive";

struct MatchCase {
    const char* name;
    Line line;
    std::u16string fileVersion, productVersion;
    ProductRuleFields fields;  // installer, file, fileSize, key
    int row;                   // 0: no row holds
};

// clang-format off
const std::vector<MatchCase> kCases = {
    {"OperaBySize", kOpera, u"", u"", {k7z, u"setup.exe", u"13156120", u""}, 1},
    {"OperaBySecondSize", kOpera, u"", u"", {k7z, u"setup.exe", u"14480720", u""}, 1},
    {"OperaByMoreSizes", kOpera, u"", u"", {k7z, u"setup.exe", u"14491632", u"x"}, 2},
    {"OperaSizeBeforeName", kOpera, u"", u"",
     {k7z, u"Opera_15.0.1147.130_Setup.exe", u"13179184", u""}, 2},
    {"OperaFirstSizeBeforeName", kOpera, u"", u"",
     {k7z, u"opera_21.0.1432.67_setup.exe", u"13156120", u""}, 1},
    {"OperaSizeWithLatinLabel", kOpera, u"", u"", {k7zLatin, u"setup.exe", u"13156120", u""}, 0},
    {"OperaSizeWithOtherSize", kOpera, u"", u"", {k7z, u"setup.exe", u"013156120", u""}, 0},
    {"OperaByName", kOpera, u"", u"", {u"Unknown", u"Opera_15.0.1147.130_Setup.exe", u"1", u""}, 3},
    {"OperaByNameCapitals", kOpera, u"", u"", {k7z, u"OPERA_19.0.1.2_SETUP.EXE", u"1", u""}, 3},
    {"OperaByNameTwoPoints", kOpera, u"", u"", {k7z, u"opera_15.0_setup.exe", u"1", u""}, 0},
    {"OperaByNameTwenties", kOpera, u"", u"", {u"NSIS", u"opera_21.0.1432.67_setup.exe", u"", u""}, 3},
    {"OperaByNameFourteen", kOpera, u"", u"", {k7z, u"opera_14.0.1.2_setup.exe", u"", u""}, 0},
    {"OperaLineAnyCaseAndBlanks",
     {u" OPERA ", u"opera software asa\t", u"COPYRIGHT (C) 1999-2008 OPERA SOFTWARE ASA",
      u"7Z SETUP SFX", u" "},
     u"", u"", {k7z, u"x.exe", u"13156120", u""}, 1},
    {"OperaLineWithComments", {u"Opera", u"Opera Software ASA",
      u"Copyright (c) 1999-2008 Opera Software ASA", u"7z Setup SFX", u"x"},
     u"", u"", {k7z, u"x.exe", u"13156120", u""}, 0},
    {"Flash12", kFlash12, u"12,0,0,38", u"12,0,0,38", {}, 4},
    {"Flash12WithPoints", kFlash12, u"12.0.0.38", u"12,0,0,38", {}, 0},
    {"Flash12ProductWithPoints", kFlash12, u"12,0,0,38", u"12.0.0.38", {}, 0},
    {"Flash12VersionUntrimmed", kFlash12, u" 12,0,0,38", u"12,0,0,38", {}, 0},
    {"Flash13AnyYear", kFlash13, u"13,0,0,182", u"13,0,0,182", {}, 5},
    {"Flash13AsTwelve", kFlash13, u"12,0,0,38", u"12,0,0,38", {}, 0},
    {"Air39", kAir2012, u"3.9.0.1030", u"3.9.0.1030", {}, 6},
    {"Air13", kAir2014, u"13.0.0.83", u"13.0.0.83", {}, 7},
    {"Air2012AsThirteen", kAir2012, u"13.0.0.83", u"13.0.0.83", {}, 7},
    {"FirefoxWhileKeyEmpty", kFirefox, u"4.42", u"4.42", {u"NSIS", u"f.exe", u"1", u""}, 8},
    {"FirefoxWithKey", kFirefox, u"4.42", u"4.42", {u"NSIS", u"f.exe", u"1", u"/S"}, 0},
    {"FirefoxLongerVersion", kFirefox, u"4.42.0.0", u"4.42", {}, 0},
    {"TorrentMicroSign", Torrent(u"\u00B5Torrent", u"2013"), u"3.3.1.29988", u"3.3.1.29988", {}, 9},
    {"TorrentGreekMu", Torrent(u"\u03BCTorrent", u"2013"), u"3.3.1.29988", u"3.3.1.29988", {}, 0},
    {"TorrentGreekCapitalMu", Torrent(u"\u039CTorrent", u"2013"), u"3.3.1.29988", u"3.3.1.29988",
     {}, 0},
    {"Torrent34", Torrent(u"\u00B5Torrent", u"2014"), u"3.4.0.30660", u"3.4.0.30660", {}, 10},
    {"Torrent34WithKey", Torrent(u"\u00B5Torrent", u"2014"), u"3.4.0.30660", u"3.4.0.30660",
     {u"", u"", u"", u" "}, 0},
    {"Avast8EmptyCompany", kAvast8, u"8.0.1489.0", u"8.0.1489.0", {}, 11},
    {"Avast9Of2013", Avast9(u"2013"), u"9.0.2006.159", u"9.0.2006.159", {}, 12},
    {"Avast9Of2014", Avast9(u"2014"), u"9.0.2013.292", u"9.0.2013.292", {}, 13},
    {"Avast9WithKey", Avast9(u"2014"), u"9.0.2013.292", u"9.0.2013.292", {u"", u"", u"", u"k"}, 0},
    {"Aimp2012EmptyFileVersion", Aimp(u"x86"), u"", u"3.5x", {k7zTarnovel, u"a.exe", u"1", u""}, 14},
    {"Aimp2012AnyLabel", Aimp(u"x86"), u"", u"3.5x", {u"Unknown", u"a.exe", u"1", u"k"}, 14},
    {"Aimp2012BlankFileVersion", Aimp(u"x86"), u" ", u"3.5x", {k7zTarnovel, u"", u"", u""}, 0},
    {"Aimp2012FileVersionGoesToRow21", Aimp(u"x86"), u"3.51.1288", u"3.5x",
     {k7zTarnovel, u"", u"", u"-y -gm2 -fm0"}, 21},
    {"AimpOtherBuild", Aimp(u"x64"), u"3.55.1350", u"3.55", {k7zTarnovel, u"", u"", u""}, 21},
    {"AimpOtherBuildOtherLabel", Aimp(u"x64"), u"3.55.1350", u"3.55", {k7z, u"", u"", u""}, 0},
    {"Net35", kNet35, u"3.5.30729.1", u"3.5.30729.1", {kCab, u"", u"", u""}, 15},
    {"Net35LatinLabel", kNet35, u"3.5.30729.1", u"3.5.30729.1", {u"CAB SFX-archive", u"", u"", u""}, 0},
    {"Net35LabelCase", kNet35, u"3.5.30729.1", u"3.5.30729.1", {u"cab SFX-\u0430rchive", u"", u"", u""}, 0},
    {"Net35LabelBlank", kNet35, u"3.5.30729.1", u"3.5.30729.1", {kCab + u" ", u"", u"", u""}, 0},
    {"Net4", kNet4, u"4.0.30319.1", u"4.0.30319.1", {u"Microsoft Box Stub", u"", u"", u""}, 16},
    {"Vc2010", kVc2010, u"10.0.30319.1", u"10.0.30319.1", {kCab, u"", u"", u""}, 17},
    {"Vc2010LatinLabel", kVc2010, u"10.0.30319.1", u"10.0.30319.1", {u"CAB SFX-archive", u"", u"", u""}, 0},
    {"Vc2008", kVc2008, u"9.0.30729.17", u"9.0.30729.17", {kCab, u"", u"", u""}, 18},
    {"Vc2012Russian", VcRussian(u"2012", u"11.0.61030", kRussianCompany), u"11.0.61030.0",
     u"11.0.61030.0", {kCab, u"", u"", u""}, 19},
    {"Vc2012RussianCapitals", VcRussian(u"2012", u"11.0.61030", kRussianCompanyCapitals),
     u"11.0.61030.0", u"11.0.61030.0", {kCab, u"", u"", u""}, 19},
    {"Vc2013RussianCapitals", VcRussian(u"2013", u"12.0.30501", kRussianCompanyCapitals),
     u"12.0.30501.0", u"12.0.30501.0", {kCab, u"", u"", u""}, 20},
    {"Vc2013RussianLatinLabel", VcRussian(u"2013", u"12.0.30501", kRussianCompany),
     u"12.0.30501.0", u"12.0.30501.0", {u"CAB SFX-archive", u"", u"", u""}, 0},
    {"Sumatra24", Sumatra(u"2006-2013"), u"2.4", u"2.4", {u"Unknown", u"", u"", u""}, 22},
    {"Sumatra25", Sumatra(u"2006-2014"), u"2.5.2", u"2.5.2", {u"Unknown", u"", u"", u""}, 23},
    {"SumatraRecognised", Sumatra(u"2006-2014"), u"2.5.2", u"2.5.2", {u"NSIS", u"", u"", u""}, 0},
    {"AllEmpty", {}, u"", u"", {}, 0},
    {"AllBlank", {u" ", u"\t", u"", u"\n", u" "}, u"4.42", u"4.42", {u"Unknown", u"", u"", u""}, 0},
};
// clang-format on

TEST(MatchProductRules, FirstRowThatHoldsGivesItsKey) {
    for (const MatchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto key = MatchProductRules(
            c.line.productName, c.line.companyName, c.line.legalCopyright, c.line.fileDescription,
            c.line.comments, c.fileVersion, c.productVersion, c.fields);
        if (c.row == 0) {
            EXPECT_FALSE(key.has_value()) << ToUtf8(key.value_or(u""));
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, ProductRules()[static_cast<std::size_t>(c.row - 1)].key);
        // And exactly that row is the first one that holds.
        const std::u16string line = CharLowerBuffW(
            VersionSignatureLine(c.line.productName, c.line.companyName, c.line.legalCopyright,
                                 c.line.fileDescription, c.line.comments));
        int first = 0;
        for (const ProductRule& rule : ProductRules()) {
            if (ProductRuleHolds(rule, line, c.fileVersion, c.productVersion, c.fields)) {
                first = rule.number;
                break;
            }
        }
        EXPECT_EQ(first, c.row);
    }
}

TEST(MatchProductRules, CasesReachEveryRow) {
    std::set<int> rows;
    for (const MatchCase& c : kCases)
        rows.insert(c.row);
    for (int row = 0; row <= 23; ++row)
        EXPECT_TRUE(rows.contains(row)) << row;
}

TEST(MatchProductRules, KeysAsWritten) {
    struct KeyCase {
        const char* name;
        const MatchCase* match;
        std::u16string key;
    };
    auto find = [](std::string_view name) {
        for (const MatchCase& c : kCases)
            if (name == c.name)
                return &c;
        return static_cast<const MatchCase*>(nullptr);
    };
    const std::vector<KeyCase> cases = {
        {"OperaBySize", find("OperaBySize"),
         u"/silent /launchopera 0 /setdefaultbrowser 0 /desktopshortcut 0"},
        {"OperaByName", find("OperaByName"),
         u"/launcher.exe /install /silent /launchopera 0 /quicklaunchshortcut 0 "
         u"/setdefaultbrowser 0"},
        {"FirefoxWhileKeyEmpty", find("FirefoxWhileKeyEmpty"), u"/S"},
        {"Aimp2012FileVersionGoesToRow21", find("Aimp2012FileVersionGoesToRow21"),
         u"/AUTO /SILENT"},
        {"Vc2008", find("Vc2008"), u"/q"},
    };
    for (const KeyCase& k : cases) {
        ASSERT_NE(k.match, nullptr) << k.name;
        const MatchCase& c = *k.match;
        EXPECT_EQ(MatchProductRules(c.line.productName, c.line.companyName, c.line.legalCopyright,
                                    c.line.fileDescription, c.line.comments, c.fileVersion,
                                    c.productVersion, c.fields),
                  k.key)
            << k.name;
    }
}

}  // namespace
}  // namespace tovalis
