#include "identify/SignatureRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace tovalis {
namespace {

// Expected patterns as the bytes searched for: plain texts as written, folded texts and
// hexadecimal byte strings passed through the Windows-1251 fold.
std::string Plain(std::string text) {
    return text;
}
std::string Folded(std::string text) {
    return LowerCase1251(text);
}
std::string Hex(const std::string& hex) {
    std::istringstream in(hex);
    std::string out;
    unsigned value = 0;
    while (in >> std::hex >> value)
        out.push_back(static_cast<char>(value));
    return LowerCase1251(out);
}
std::string ToBytes(std::u16string_view ascii) {
    return std::string(ascii.begin(), ascii.end());
}

struct ExpectedRule {
    int number;
    int group;
    std::u16string status;
    std::vector<std::string> patterns;
    std::u16string label;
    std::u16string hint;
};

// The whole table, written out independently of the implementation.
const std::vector<ExpectedRule>& Expected() {
    static const std::vector<ExpectedRule> rules = {
        {1, 1, u"Check SFX-Plindex ...", {Plain("plindex|*.plindex")}, u"SFX-Plindex", u""},
        {2, 1, u"Check SFX-Plindex ...", {Plain("korvest sfx-plindex")}, u"SFX-Plindex", u""},
        {3, 2, u"Check NSIS ...", {Plain("nullsoft.nsis.exehead")}, u"NSIS", u""},
        {4, 2, u"Check NSIS ...", {Plain("nullsoftinst")}, u"NSIS", u""},
        {5, 3, u"Check Inno ...", {Plain("inno setup")}, u"Inno Setup", u""},
        {6,
         4,
         u"Check InstallShield ...",
         {Plain("installshieldmsi")},
         u"InstallShield + MSI",
         u""},
        {7, 4, u"Check InstallShield ...", {Plain("installshield.setup")}, u"InstallShield", u""},
        {8,
         4,
         u"Check InstallShield ...",
         {Plain("installshield\\iscript")},
         u"InstallShield",
         u""},
        {9, 5, u"Check Wise ...", {Plain("wisemain")}, u"Wise", u""},
        {10, 5, u"Check Wise ...", {Plain("wise installation")}, u"Wise", u""},
        {11, 6, u"Check InstallShield ...", {Plain("idd_wiz97sheet")}, u"InstallShield", u""},
        {12, 6, u"Check InstallShield ...", {Plain("\\setup.iss")}, u"InstallShield", u""},
        {13, 7, u"Check Install4j ...", {Plain("install4j/runtime")}, u"Install4j", u""},
        {14,
         8,
         u"Check Smart Install Maker ...",
         {Plain("<description>smart install maker")},
         u"Smart Install Maker",
         u"Setup.exe /s /nr /pw=password /p=C:\\my_program\\"},
        {15,
         9,
         u"Check Tarma InstallMate ...",
         {Plain("tarma.installmate")},
         u"Tarma InstallMate",
         u"\"/q\" - Silent install; \"/q2\" - Invisible silent install."},
        {16,
         9,
         u"Check Tarma InstallMate ...",
         {Plain("tarma installmate")},
         u"Tarma InstallMate",
         u"\"/q\" - Silent install; \"/q2\" - Invisible silent install."},
        {17,
         9,
         u"Check Tarma InstallMate ...",
         {Plain("tarma\xAE quickinstall")},
         u"Tarma QuickInstall",
         u"\"/q\" - Silent install; \"/q2\" - Invisible silent install."},
        {18,
         9,
         u"Check Tarma InstallMate ...",
         {Plain("tarma.installer")},
         u"Tarma Installer",
         u"\"/q\" - Silent install; \"/q2\" - Invisible silent install."},
        {19,
         9,
         u"Check Tarma InstallMate ...",
         {Plain("tarma installer")},
         u"Tarma Installer",
         u"\"/q\" - Silent install; \"/q2\" - Invisible silent install."},
        {20,
         10,
         u"Check Spoon Installer ...",
         {Plain("spooninstall.exe")},
         u"Spoon Installer",
         u"c:\\setup.exe --silent --installto C:\\Folder\\AnotherFolder\\"},
        {21,
         11,
         u"Check Setup Factory ...",
         {Plain("<description>setup factory")},
         u"Setup Factory",
         u""},
        {22,
         12,
         u"Check Other Installer ...",
         {Plain("mail.ru agent installer")},
         u"Mail.Ru Agent Installer",
         u""},
        {23, 13, u"Check WiX Toolset ...", {Plain("delivery\\dev\\wix3")}, u"WiX Toolset", u""},
        {24,
         13,
         u"Check WiX Toolset ...",
         {Plain("<description>wix toolset")},
         u"WiX Toolset",
         u""},
        {25,
         14,
         u"Check Excelsior Installer ...",
         {Plain("<description>excelsior installer</description>")},
         u"Excelsior Installer",
         u""},
        {26,
         15,
         u"Check Microsoft Installer ...",
         {Plain("<description>box stub</description>")},
         u"Microsoft Box Stub",
         u""},
        {27,
         16,
         u"Check Pantaray QSetup ...",
         {Plain("pantaray\\qsetup")},
         u"Pantaray QSetup",
         u""},
        {28,
         16,
         u"Check Pantaray QSetup ...",
         {Plain("qsetup installation suite")},
         u"Pantaray QSetup",
         u""},
        {29,
         16,
         u"Check Pantaray QSetup ...",
         {Folded("name=\"Borland.Delphi.XPApplication\""), Plain("mark adler")},
         u"Pantaray QSetup",
         u""},
        {30,
         17,
         u"Check Softeza Actual Installer ...",
         {Plain("actual installer")},
         u"Softeza Actual Installer",
         u""},
        {31,
         17,
         u"Check Softeza Actual Installer ...",
         {Plain("name=\"uac_elevation_prompt\"")},
         u"Softeza Actual Installer",
         u""},
        {32, 18, u"Check WinRAR ...", {Plain("roshal.winrar")}, u"WinRAR SFX-\u0430rchive", u""},
        {33,
         18,
         u"Check WinRAR ...",
         {Plain("<description>winrar sfx module</description>")},
         u"WinRAR SFX-\u0430rchive",
         u""},
        {34,
         18,
         u"Check WinRAR ...",
         {Plain("<description>winrar archiver.</description>")},
         u"WinRAR SFX-\u0430rchive",
         u""},
        {35, 18, u"Check WinRAR ...", {Plain("winrar sfx")}, u"WinRAR SFX-\u0430rchive", u""},
        {36,
         19,
         u"Check WinZip ...",
         {Plain("sfx\\build\\sfxzip32\\release\\sfxzip.pdb")},
         u"Zip SFX-\u0430rchive",
         u""},
        {37,
         20,
         u"Check WinZip ...",
         {Plain("winzip self-extractor")},
         u"WinZip SFX-\u0430rchive",
         u""},
        {38, 21, u"Check Zip ...", {Plain("zip-entpacker!")}, u"Zip SFX-\u0430rchive", u""},
        {39,
         22,
         u"Check 7z ...",
         {Plain(ToBytes(SfxHomePage))},
         u"7z SFX-\u0430rchive; " + std::u16string(SfxHomePage),
         u"Extract configuration files: -sfxconfig config.txt"},
        {40,
         22,
         u"Check 7z ...",
         {Plain("oleg scherbakov")},
         u"7z SFX-\u0430rchive (Tarnovel)",
         u"Extract configuration files: -sfxconfig config.txt"},
        {41,
         22,
         u"Check 7z ...",
         {Plain(";!@install@!utf-8"), Plain(";!@installend@")},
         u"7z SFX-\u0430rchive",
         u""},
        {42, 22, u"Check 7z ...", {Plain("igor pavlov")}, u"7z SFX-\u0430rchive", u""},
        {43,
         22,
         u"Check 7z ...",
         {Plain("name=\"7-zip.7zsfxsetupnew\"")},
         u"7z SFX-\u0430rchive",
         u""},
        {44, 22, u"Check 7z ...", {Plain("name=\"7zs.sfx.exe\"")}, u"7z SFX-\u0430rchive", u""},
        {45, 22, u"Check 7z ...", {Plain("name=\"7-zip.sfx\"")}, u"7z SFX-\u0430rchive", u""},
        {46, 22, u"Check 7z ...", {Plain("7-zip self-extracting")}, u"7z SFX-\u0430rchive", u""},
        {47,
         22,
         u"Check 7z ...",
         {Folded("7-zip version"), Plain("could not write sfx configuration")},
         u"7z SFX-\u0430rchive",
         u""},
        {48,
         22,
         u"Check 7z ...",
         {Folded("AVCInArchiveException@N7z@NArchive"), Plain("name=\"boxstub\"")},
         u"7z SFX-\u0430rchive",
         u""},
        {49,
         22,
         u"Check 7z ...",
         {Folded("AVCInArchiveException@N7z@NArchive"),
          Hex("E8 BD D4 FF FF FF 75 C0 E8 79 E9 FF FF FF 75 CC E8 71 E9 FF FF FF 75 D8 E8 69 E9 FF "
              "FF FF 75 E4 E8 61 E9 FF FF 83 C4")},
         u"7z SFX-\u0430rchive",
         u""},
        {50,
         22,
         u"Check 7z ...",
         {Folded("AVCInArchiveException@N7z@NArchive"),
          Hex("8A 47 34 88 46 34 8A 47 35 88 46 35 8A 47 36 88 46 36 8A 47 37 88 46 37 8A 47 38 88 "
              "46 38 8A 47 39 88 46 39 8A 47 3A 88 46 3A 8A 47 3B 88 46 3B 8B C6 5F 5E C2")},
         u"7z SFX-\u0430rchive",
         u""},
        {51,
         22,
         u"Check 7z ...",
         {Folded("AVCInArchiveException@N7z@NArchive"),
          Hex("62 75 66 66 7D 71 66 EA 75 2E 66 65 7D 71 66 64 7D 70 66 C6 7D 71 66 E7 75 2C 66 6F "
              "7D 71 66 52 5B 7A 66 2B 7D 71 66 7A 2F F2 66 60 7D 71 66 43 BB")},
         u"7z SFX-\u0430rchive",
         u""},
        {52,
         22,
         u"Check 7z ...",
         {Folded("AVCInArchiveException@N7z@NArchive"),
          Hex("8A 47 3C 88 46 3C 8A 47 3D 88 46 3D 8A 47 3E 88 46 3E 8A 47 3F 88 46 3F 8A 47 40 88 "
              "46 40 8A 47 41 88 46 41 8A 47 42 88 46 42 8A 47 43 88 46 43 8A 47 44 88 46 44 8B C6 "
              "5F 5E C2")},
         u"7z SFX-\u0430rchive",
         u""},
        {53,
         22,
         u"Check 7z ...",
         {Hex("75 3F 33 C0 3B D0 75 39 89 45 D4 89 45 D8 89 45 DC 89 45 E0 89 45 E4 89 45 E8 89 45 "
              "FC 8D 45 D4 50 57 8B CB E8 C8 FE FF FF FF 75 E0 83 4D FC FF E8 5A 9F FE FF FF 75 D4 "
              "E8 52 9F FE FF 59 59 EB AE 8B 4B 38 E8"),
          Plain("n7z@narchive")},
         u"7z SFX-\u0430rchive",
         u""},
        {54,
         22,
         u"Check 7z ...",
         {Hex("75 3F 33 C0 3B D0 75 39 89 45 D4 89 45 D8 89 45 DC 89 45 E0 89 45 E4 89 45 E8 89 45 "
              "FC 8D 45 D4 50 57 8B CB E8 C8 FE FF FF FF 75 E0 83 4D FC FF E8 36 83 FE FF FF 75 D4 "
              "E8 2E 83 FE FF 59 59 EB AE 8B 4B 38 E8"),
          Plain("n7z@narchive")},
         u"7z SFX-\u0430rchive",
         u""},
        {55, 23, u"Check CAB ...", {Plain("\\data1.cab")}, u"CAB SFX-\u0430rchive", u""},
        {56, 23, u"Check CAB ...", {Plain("cabextract")}, u"CAB SFX-\u0430rchive", u""},
        {57, 23, u"Check CAB ...", {Plain("sfx_cab_exe")}, u"CAB SFX-\u0430rchive", u""},
        {58,
         24,
         u"Check CAB ...",
         {Plain("wextract"), Plain("*memcab"), Plain("microsoft")},
         u"CAB SFX-\u0430rchive",
         u""},
        {59,
         25,
         u"Check LAIS ...",
         {Plain("vtinstaller"), Plain("light-alloy.ru")},
         u"Light Alloy Install System",
         u""},
        {60,
         26,
         u"Check CreateInstall ...",
         {Hex("81 C8 B6 C1 4D CD 46 CE B7 36 37 35 B9 42 8E 67 CB 59 4A 8A 1F DF 26 F1 9B 2B BA 34 "
              "B9 37 75 29 65 3E 28 C3 B6 9F 80 61 F5 E4 54 73 5E 9F 98 BA 18 09 F9 55 0F 8A 6E 9D "
              "01 0C 2D CC 93 8B 8A 16 38 D6 D5 EE F6 60 50 AD C9 A5 02 7D 2B D4 C7 32 AD 19 D2 F1 "
              "69 6A B2 B7 39 B9 B7 68 59 9D CD 01 F6 EC 85 9E C9 66 70 B3 95 58 A4 9F E8 31"),
          Hex("C6 A8 FB AD 9E 3B 91 E2 C9 3A 1A 53 E0 A3 F6 AE 83 42 4E 86 97 BF B6 26 0F 2D 63 54 "
              "4F E6 6E D0 BA 8B 23 05 62 84 90 04 D4 51 0F 0E 37 7E 98 7D E3 78 03 78 FC 84 A3 CD "
              "BE 92 A0 4A 92 7E 18 AB 4E 7E F5 92 9E 46 67 3D 34 96 F3 B1 79 17 8D F0 37 01 6B 3A "
              "92 3F D8 D4 DB 54 E2 2A B4 51 CB ED E8 70 1A 75 E0 3A C1 49 25 4A 93 7F 11 01 01 64 "
              "29 58 FB 7A 0E 41 2D B5 13 C5 BC 55")},
         u"Novostrim CreateInstall",
         u"Key can be changed by the application developer!"},
        {61, 27, u"Check Unknown ...", {Plain("unzipping...")}, u"Unknown SFX-\u0430rchive", u""},
        {62, 28, u"Check UPX ...", {Plain("upx!")}, u"UPX Packed executable", u""},
    };
    return rules;
}

TEST(SignatureRules, WholeTableInOrder) {
    const auto& rules = SignatureRules();
    const auto& patterns = SignaturePatterns();
    ASSERT_EQ(rules.size(), 62u);
    ASSERT_EQ(Expected().size(), 62u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const SignatureRule& got = rules[i];
        const ExpectedRule& want = Expected()[i];
        SCOPED_TRACE("rule " + std::to_string(want.number));
        EXPECT_EQ(got.number, want.number);
        EXPECT_EQ(got.group, want.group);
        EXPECT_EQ(got.groupStatus, want.status);
        EXPECT_EQ(got.label, want.label);
        EXPECT_EQ(got.hint, want.hint);
        ASSERT_EQ(got.patterns.size(), want.patterns.size());
        for (std::size_t p = 0; p < want.patterns.size(); ++p) {
            ASSERT_LT(got.patterns[p], patterns.size());
            EXPECT_EQ(patterns[got.patterns[p]], want.patterns[p]) << "pattern " << p + 1;
        }
    }
}

TEST(SignatureRules, TwentyEightGroupsWithTheirStatusTexts) {
    const std::vector<std::u16string> expected = {
        u"Check SFX-Plindex ...",
        u"Check NSIS ...",
        u"Check Inno ...",
        u"Check InstallShield ...",
        u"Check Wise ...",
        u"Check InstallShield ...",
        u"Check Install4j ...",
        u"Check Smart Install Maker ...",
        u"Check Tarma InstallMate ...",
        u"Check Spoon Installer ...",
        u"Check Setup Factory ...",
        u"Check Other Installer ...",
        u"Check WiX Toolset ...",
        u"Check Excelsior Installer ...",
        u"Check Microsoft Installer ...",
        u"Check Pantaray QSetup ...",
        u"Check Softeza Actual Installer ...",
        u"Check WinRAR ...",
        u"Check WinZip ...",
        u"Check WinZip ...",
        u"Check Zip ...",
        u"Check 7z ...",
        u"Check CAB ...",
        u"Check CAB ...",
        u"Check LAIS ...",
        u"Check CreateInstall ...",
        u"Check Unknown ...",
        u"Check UPX ...",
    };
    std::vector<std::u16string> heads;
    int group = 0;
    for (const SignatureRule& rule : SignatureRules()) {
        if (rule.group != group) {
            EXPECT_EQ(rule.group, group + 1)
                << "groups are numbered in order, rule " << rule.number;
            group = rule.group;
            heads.emplace_back(rule.groupStatus);
        } else {
            EXPECT_EQ(rule.groupStatus, heads.back()) << "rule " << rule.number;
        }
    }
    EXPECT_EQ(heads, expected);

    // Three texts head two groups each; the other 22 head one.
    std::map<std::u16string, int> uses;
    for (const auto& h : heads)
        ++uses[h];
    std::set<std::u16string> twice;
    for (const auto& [text, n] : uses) {
        if (n == 2)
            twice.insert(text);
        EXPECT_LE(n, 2);
    }
    EXPECT_EQ(twice, (std::set<std::u16string>{u"Check InstallShield ...", u"Check WinZip ...",
                                               u"Check CAB ..."}));
}

TEST(SignatureRules, ArchiveLabelsUseTheCyrillicA) {
    const std::u16string cyrillic = u"SFX-\u0430rchive";
    std::set<std::u16string> withCyrillic;
    for (const SignatureRule& rule : SignatureRules()) {
        EXPECT_EQ(rule.label.find(u"SFX-archive"), std::u16string::npos) << rule.number;
        EXPECT_EQ(rule.hint.find(u'\u0430'), std::u16string::npos) << rule.number;
        if (rule.label.find(u'\u0430') != std::u16string::npos) {
            withCyrillic.insert(rule.label);
            // The letter stands only at the start of "archive".
            const auto at = rule.label.find(u'\u0430');
            EXPECT_EQ(rule.label.find(cyrillic), at - 4) << rule.number;
            EXPECT_EQ(rule.label.find(u'\u0430', at + 1), std::u16string::npos) << rule.number;
        }
        for (char16_t c : rule.label) {
            if (c != u'\u0430') {
                EXPECT_LT(c, 0x80) << "rule " << rule.number;
            }
        }
    }
    EXPECT_EQ(withCyrillic.size(), 8u);
}

TEST(SignatureRules, PatternsAreDistinctInFirstUseOrder) {
    const auto& patterns = SignaturePatterns();
    std::set<std::string> distinct(patterns.begin(), patterns.end());
    EXPECT_EQ(distinct.size(), patterns.size());
    // 76 pattern uses: the folded 7z exception text serves rules 48-52 and "n7z@narchive"
    // rules 53-54, which leaves 71 distinct patterns.
    std::size_t uses = 0, next = 0;
    for (const SignatureRule& rule : SignatureRules()) {
        for (std::size_t p : rule.patterns) {
            ++uses;
            ASSERT_LE(p, next) << "rule " << rule.number << " uses a pattern before its turn";
            if (p == next)
                ++next;
        }
    }
    EXPECT_EQ(uses, 76u);
    EXPECT_EQ(next, patterns.size());
    EXPECT_EQ(patterns.size(), 71u);
    for (const std::string& p : patterns) {
        EXPECT_FALSE(p.empty());
        // Every pattern must be able to occur in a folded window.
        EXPECT_EQ(LowerCase1251(p), p) << p;
    }
}

TEST(SignatureRules, BytePatternsKeepTheirShapeAfterTheFold) {
    const auto& rules = SignatureRules();
    const auto& patterns = SignaturePatterns();
    auto second = [&](int rule) { return patterns[rules[rule - 1].patterns[1]]; };
    auto first = [&](int rule) { return patterns[rules[rule - 1].patterns[0]]; };
    auto bytes = [](std::initializer_list<int> list) {
        std::string s;
        for (int b : list)
            s.push_back(static_cast<char>(b));
        return s;
    };
    const std::string b1 = second(49), b2 = second(50), b3 = second(51), b4 = second(52);
    const std::string b5 = first(53), b6 = first(54), b7 = first(60), b8 = second(60);
    EXPECT_EQ(b1.size(), 39u);
    EXPECT_EQ(b2.size(), 53u);
    EXPECT_EQ(b3.size(), 49u);
    EXPECT_EQ(b4.size(), 59u);
    EXPECT_EQ(b5.size(), 69u);
    EXPECT_EQ(b6.size(), 69u);
    EXPECT_EQ(b7.size(), 110u);
    EXPECT_EQ(b8.size(), 124u);
    EXPECT_EQ(b1.substr(0, 4), bytes({0xE8, 0xBE, 0xF4, 0xFF}));
    EXPECT_EQ(b2.substr(0, 6), bytes({0x9A, 0x67, 0x34, 0x88, 0x66, 0x34}));

    // B2 and B4: "8A 47 N 88 46 N" for a run of N, then "8B C6 5F 5E C2", all folded.
    auto moves = [&](int from, int to) {
        std::string s;
        for (int n = from; n <= to; ++n)
            s += bytes({0x8A, 0x47, n, 0x88, 0x46, n});
        return LowerCase1251(s + bytes({0x8B, 0xC6, 0x5F, 0x5E, 0xC2}));
    };
    EXPECT_EQ(b2, moves(0x34, 0x3B));
    EXPECT_EQ(b4, moves(0x3C, 0x44));

    // B6 is B5 with bytes 50, 51, 58 and 59 (counted from 1) replaced (both folded).
    std::string b5to6 = b5;
    EXPECT_EQ(b5.substr(49, 2), LowerCase1251(bytes({0x5A, 0x9F})));
    EXPECT_EQ(b5.substr(57, 2), LowerCase1251(bytes({0x52, 0x9F})));
    b5to6.replace(49, 2, LowerCase1251(bytes({0x36, 0x83})));
    b5to6.replace(57, 2, LowerCase1251(bytes({0x2E, 0x83})));
    EXPECT_EQ(b6, b5to6);
}

TEST(SignatureRules, PatternsToldByRoleHaveTheirLengths) {
    const auto& rules = SignatureRules();
    const auto& patterns = SignaturePatterns();
    const std::vector<std::pair<int, std::size_t>> cases = {
        {29, 10}, {32, 13}, {40, 15}, {42, 11}, {59, 14}};
    for (auto [rule, length] : cases) {
        const std::string& p = patterns[rules[rule - 1].patterns.back()];
        EXPECT_EQ(p.size(), length) << "rule " << rule;
    }
    EXPECT_TRUE(rules[31].label.ends_with(u"SFX-\u0430rchive"));
    EXPECT_EQ(patterns[rules[38].patterns[0]], ToBytes(SfxHomePage));
    EXPECT_TRUE(rules[38].label.ends_with(u"; " + std::u16string(SfxHomePage)));
}

// Runs the rules over `file` the way the Identify command does: fold, then search.
struct Outcome {
    std::optional<SignatureHit> hit;
    std::vector<std::u16string> groups;
};

Outcome Identify(const std::string& file) {
    const std::string window = LowerCase1251(file);
    Outcome run;
    run.hit = IdentifyInstaller(
        [&](std::size_t p) { return PatternOccursIn(window, SignaturePatterns()[p]); },
        [&](std::u16string_view status) { run.groups.emplace_back(status); });
    return run;
}

std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// B1, B2 and B5 as they stand in a file, before any fold.
const std::string kB1 =
    Bytes({0xE8, 0xBD, 0xD4, 0xFF, 0xFF, 0xFF, 0x75, 0xC0, 0xE8, 0x79, 0xE9, 0xFF, 0xFF,
           0xFF, 0x75, 0xCC, 0xE8, 0x71, 0xE9, 0xFF, 0xFF, 0xFF, 0x75, 0xD8, 0xE8, 0x69,
           0xE9, 0xFF, 0xFF, 0xFF, 0x75, 0xE4, 0xE8, 0x61, 0xE9, 0xFF, 0xFF, 0x83, 0xC4});
const std::string kB2 = [] {
    std::string s;
    for (int n = 0x34; n <= 0x3B; ++n)
        s += Bytes({0x8A, 0x47, n, 0x88, 0x46, n});
    return s + Bytes({0x8B, 0xC6, 0x5F, 0x5E, 0xC2});
}();
const std::string kB5 =
    Bytes({0x75, 0x3F, 0x33, 0xC0, 0x3B, 0xD0, 0x75, 0x39, 0x89, 0x45, 0xD4, 0x89, 0x45, 0xD8,
           0x89, 0x45, 0xDC, 0x89, 0x45, 0xE0, 0x89, 0x45, 0xE4, 0x89, 0x45, 0xE8, 0x89, 0x45,
           0xFC, 0x8D, 0x45, 0xD4, 0x50, 0x57, 0x8B, 0xCB, 0xE8, 0xC8, 0xFE, 0xFF, 0xFF, 0xFF,
           0x75, 0xE0, 0x83, 0x4D, 0xFC, 0xFF, 0xE8, 0x5A, 0x9F, 0xFE, 0xFF, 0xFF, 0x75, 0xD4,
           0xE8, 0x52, 0x9F, 0xFE, 0xFF, 0x59, 0x59, 0xEB, 0xAE, 0x8B, 0x4B, 0x38, 0xE8});
const std::string kAvc = "AVCInArchiveException@N7z@NArchive";

struct MatchCase {
    const char* name;
    std::string file;
    int rule;  // 0: nothing matches
};

class Matching : public testing::TestWithParam<MatchCase> {};

TEST_P(Matching, FirstRuleWhosePatternsAllOccur) {
    const MatchCase& c = GetParam();
    const Outcome run = Identify(c.file);
    if (c.rule == 0) {
        EXPECT_FALSE(run.hit.has_value());
        EXPECT_EQ(run.groups.size(), 28u);
        return;
    }
    ASSERT_TRUE(run.hit.has_value());
    const SignatureRule& rule = SignatureRules()[static_cast<std::size_t>(c.rule - 1)];
    EXPECT_EQ(run.hit->rule, c.rule);
    EXPECT_EQ(run.hit->label, rule.label);
    EXPECT_EQ(run.hit->hint, rule.hint);
    // The run stopped in the hit's group.
    EXPECT_EQ(run.groups.size(), static_cast<std::size_t>(rule.group));
    EXPECT_EQ(run.groups.back(), rule.groupStatus);
}

std::string Replace(std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    SignatureRules, Matching,
    testing::Values(
        MatchCase{"EmptyFile", "", 0},
        MatchCase{"NothingKnown", std::string("MZ\x90\0\x03\0\0\0 plain program text", 28), 0},
        MatchCase{"EarlierRuleWins", "xx inno setup yy nullsoftinst zz", 4},
        MatchCase{"MixedCaseText", "Created with InNo SeTuP 5", 5},
        MatchCase{"NulBytesAround", std::string("\0\0nullsoft.nsis.exehead\0", 24), 3},
        MatchCase{"FoldedTextAnyCase",
                  "NAME=\"BORLAND.DELPHI.XPAPPLICATION\" ... inflate 1.2 Mark Adler", 29},
        MatchCase{"FoldedTextNeedsSecondPattern", "name=\"Borland.Delphi.XPApplication\"", 0},
        MatchCase{"QuickInstallWithRegisteredSign", "TARMA\xAE QuickInstall", 17},
        MatchCase{"QuickInstallWithoutRegisteredSign", "Tarma QuickInstall", 0},
        MatchCase{"HintAfterTarma", "tarma installer", 19},
        MatchCase{"InstallTextAloneIsNotEnough", ";!@Install@!UTF-8!", 0},
        MatchCase{"BothInstallTexts", ";!@InstallEnd@ ... ;!@Install@!UTF-8!", 41},
        MatchCase{"CabNeedsAllThree", "WEXTRACT Microsoft", 0},
        MatchCase{"CabAllThree", "Microsoft *MEMCAB wextract", 58},
        MatchCase{"LightAlloyNeedsDomain", "VTInstaller", 0},
        MatchCase{"LightAlloyBoth", "VTInstaller by Light-Alloy.ru", 59},
        MatchCase{"ByteCodeAsStored", kAvc + kB1, 49},
        MatchCase{"ByteCodeWithSmallLetterByte", Replace(kB1, 2, '\xF4') + kAvc, 49},
        MatchCase{"ByteCodeMovesRun", kB2 + "avcinarchiveexception@n7z@narchive", 50},
        MatchCase{"ByteCodeWithoutText", kB1 + kB2, 0},
        MatchCase{"BytesThenText", kB5 + "n7z@NArchive", 53},
        MatchCase{"TextThenBytes", "N7z@NArchive" + kB5, 53},
        // "n7z@narchive" found inside the exception text that rules 48-52 look for.
        MatchCase{"TextInsideLongerText", kAvc + kB5, 53},
        MatchCase{"PatternEndsAtWindowEnd", "some packed file UPX!", 62},
        MatchCase{"PatternCutByWindowEnd", "some packed file UPX", 0},
        MatchCase{"HomePageOfSfxModule", "See HTTP://7ZSFX.INFO", 39},
        MatchCase{"HitInFirstRule", "plindex|*.plindex nullsoftinst", 1}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(IdentifyInstaller, ReportsEveryGroupInOrderWhenNothingMatches) {
    std::vector<std::u16string> groups;
    const auto hit = IdentifyInstaller([](std::size_t) { return false; },
                                       [&](std::u16string_view s) { groups.emplace_back(s); });
    EXPECT_FALSE(hit.has_value());
    ASSERT_EQ(groups.size(), 28u);
    EXPECT_EQ(groups.front(), u"Check SFX-Plindex ...");
    EXPECT_EQ(groups[5], u"Check InstallShield ...");
    EXPECT_EQ(groups.back(), u"Check UPX ...");
}

TEST(IdentifyInstaller, TestsPatternsInOrderAndStopsAtTheFirstAbsentOne) {
    // Only the folded 7z exception text occurs: each rule is asked for its first pattern, and
    // rules 48-52 also for their second one.
    const std::string avc = LowerCase1251(kAvc);
    std::vector<std::size_t> asked;
    const auto hit = IdentifyInstaller(
        [&](std::size_t p) {
            asked.push_back(p);
            return SignaturePatterns()[p] == avc;
        },
        nullptr);
    EXPECT_FALSE(hit.has_value());
    std::vector<std::size_t> expected;
    for (const SignatureRule& rule : SignatureRules()) {
        expected.push_back(rule.patterns[0]);
        if (rule.number >= 48 && rule.number <= 52)
            expected.push_back(rule.patterns[1]);
    }
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(asked.size(), 67u);
}

TEST(IdentifyInstaller, EveryRuleIsReachableByItsOwnPatterns) {
    // A window holding exactly one rule's patterns names that rule or an earlier one whose
    // patterns it happens to contain (rule 39's address holds no other rule's text, etc.).
    for (const SignatureRule& rule : SignatureRules()) {
        std::string window;
        for (std::size_t p : rule.patterns)
            window += SignaturePatterns()[p] + '\x01';
        const auto hit = IdentifyInstaller(
            [&](std::size_t p) { return PatternOccursIn(window, SignaturePatterns()[p]); },
            nullptr);
        ASSERT_TRUE(hit.has_value()) << rule.number;
        EXPECT_EQ(hit->rule, rule.number);
    }
}

struct SearchCase {
    std::string window;
    std::string pattern;
    bool occurs;
};

TEST(PatternOccursIn, ContiguousRunAnywhere) {
    const std::vector<SearchCase> cases = {
        {"", "a", false},
        {"", "", false},
        {"abc", "", false},
        {"abc", "abcd", false},
        {"abc", "abc", true},
        {"abc", "a", true},
        {"abc", "c", true},
        {"abc", "bc", true},
        {"abc", "ac", false},
        {"abc", "ABC", false},
        {"aaab", "aab", true},
        {"abababc", "ababc", true},
        {"abababd", "ababc", false},
        {std::string("x\0y\0z", 5), std::string("\0z", 2), true},
        {std::string("x\0y\0z", 5), std::string("\0x", 2), false},
        {"\xFF\xFE\x80", "\xFE\x80", true},
        {"\xFF\xFE\x80", "\xFE\x81", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PatternOccursIn(c.window, c.pattern), c.occurs)
            << "window of " << c.window.size() << " bytes, pattern of " << c.pattern.size();
    }
}

TEST(PatternOccursIn, AgreesWithAStraightScan) {
    // Small alphabet so that near misses and repeats are frequent.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> letter(0, 2), len(0, 40), plen(1, 6);
    for (int round = 0; round < 3000; ++round) {
        std::string window(static_cast<std::size_t>(len(rng)), 'a');
        for (char& c : window)
            c = static_cast<char>('a' + letter(rng));
        std::string pattern(static_cast<std::size_t>(plen(rng)), 'a');
        for (char& c : pattern)
            c = static_cast<char>('a' + letter(rng));
        bool expected = false;
        for (std::size_t at = 0; at + pattern.size() <= window.size() && !expected; ++at)
            expected = window.compare(at, pattern.size(), pattern) == 0;
        ASSERT_EQ(PatternOccursIn(window, pattern), expected) << window << " / " << pattern;
    }
}

}  // namespace
}  // namespace tovalis
