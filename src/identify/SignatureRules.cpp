#include "identify/SignatureRules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "platform/Fold1251.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

// How a pattern is stored: a plain text searched as it stands, a mixed-case text folded before
// the search, or bytes written as hexadecimal pairs and folded before the search.
enum class Kind { Plain, FoldedText, FoldedBytes };

struct RawPattern {
    Kind kind;
    std::string text;
};

struct RawRule {
    int group;
    std::vector<RawPattern> patterns;
    std::u16string label;
    std::u16string_view hint;
};

// A Plain pattern's text, checked while the program is built to be in folded form already: a
// byte the fold would change could never occur in the folded window.
struct FoldedLiteral {
    template <std::size_t N>
    consteval FoldedLiteral(const char (&s)[N]) : text(s, N - 1) {
        Check();
    }
    consteval FoldedLiteral(std::string_view s) : text(s) { Check(); }
    consteval void Check() const {
        if (!IsFolded1251(text))
            throw "a Plain signature pattern holds a byte that the fold changes";
    }
    std::string_view text;
};

// A FoldedBytes pattern's text, checked while the program is built to be hexadecimal pairs.
struct HexLiteral {
    consteval HexLiteral(std::string_view s) : text(s) {
        if (!IsHexByteText(text))
            throw "a signature byte pattern is not hexadecimal pairs separated by blanks";
    }
    std::string_view text;
};

RawPattern Plain(FoldedLiteral text) {
    return {Kind::Plain, std::string(text.text)};
}
RawPattern Folded(std::string text) {
    return {Kind::FoldedText, std::move(text)};
}
RawPattern Bytes(HexLiteral hex) {
    return {Kind::FoldedBytes, std::string(hex.text)};
}

// Status texts of the 28 groups, in order; three texts head two groups each.
constexpr std::array<std::u16string_view, 28> kGroupStatus = {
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

// Texts that identify a product by its makers rather than by its own strings.
constexpr std::string_view kZlibAuthor = "mark adler";
constexpr std::string_view kRarAuthorWinrar = "roshal.winrar";
constexpr std::string_view kSfxModuleAuthor = "oleg scherbakov";
constexpr std::string_view k7ZipAuthor = "igor pavlov";
constexpr std::string_view kLightAlloyDomain = "light-alloy.ru";

// Raw code sequences of the self-extractor and setup modules, in their stored (unfolded) form.
constexpr std::string_view kB1 =
    "E8 BD D4 FF FF FF 75 C0 E8 79 E9 FF FF FF 75 CC E8 71 E9 FF FF FF 75 D8 E8 69 E9 FF FF FF 75 "
    "E4 E8 61 E9 FF FF 83 C4";
constexpr std::string_view kB2 =
    "8A 47 34 88 46 34 8A 47 35 88 46 35 8A 47 36 88 46 36 8A 47 37 88 46 37 8A 47 38 88 46 38 8A "
    "47 39 88 46 39 8A 47 3A 88 46 3A 8A 47 3B 88 46 3B 8B C6 5F 5E C2";
constexpr std::string_view kB3 =
    "62 75 66 66 7D 71 66 EA 75 2E 66 65 7D 71 66 64 7D 70 66 C6 7D 71 66 E7 75 2C 66 6F 7D 71 66 "
    "52 5B 7A 66 2B 7D 71 66 7A 2F F2 66 60 7D 71 66 43 BB";
constexpr std::string_view kB4 =
    "8A 47 3C 88 46 3C 8A 47 3D 88 46 3D 8A 47 3E 88 46 3E 8A 47 3F 88 46 3F 8A 47 40 88 46 40 8A "
    "47 41 88 46 41 8A 47 42 88 46 42 8A 47 43 88 46 43 8A 47 44 88 46 44 8B C6 5F 5E C2";
constexpr std::string_view kB5 =
    "75 3F 33 C0 3B D0 75 39 89 45 D4 89 45 D8 89 45 DC 89 45 E0 89 45 E4 89 45 E8 89 45 FC 8D 45 "
    "D4 50 57 8B CB E8 C8 FE FF FF FF 75 E0 83 4D FC FF E8 5A 9F FE FF FF 75 D4 E8 52 9F FE FF 59 "
    "59 EB AE 8B 4B 38 E8";
constexpr std::string_view kB6 =
    "75 3F 33 C0 3B D0 75 39 89 45 D4 89 45 D8 89 45 DC 89 45 E0 89 45 E4 89 45 E8 89 45 FC 8D 45 "
    "D4 50 57 8B CB E8 C8 FE FF FF FF 75 E0 83 4D FC FF E8 36 83 FE FF FF 75 D4 E8 2E 83 FE FF 59 "
    "59 EB AE 8B 4B 38 E8";
constexpr std::string_view kB7 =
    "81 C8 B6 C1 4D CD 46 CE B7 36 37 35 B9 42 8E 67 CB 59 4A 8A 1F DF 26 F1 9B 2B BA 34 B9 37 75 "
    "29 65 3E 28 C3 B6 9F 80 61 F5 E4 54 73 5E 9F 98 BA 18 09 F9 55 0F 8A 6E 9D 01 0C 2D CC 93 8B "
    "8A 16 38 D6 D5 EE F6 60 50 AD C9 A5 02 7D 2B D4 C7 32 AD 19 D2 F1 69 6A B2 B7 39 B9 B7 68 59 "
    "9D CD 01 F6 EC 85 9E C9 66 70 B3 95 58 A4 9F E8 31";
constexpr std::string_view kB8 =
    "C6 A8 FB AD 9E 3B 91 E2 C9 3A 1A 53 E0 A3 F6 AE 83 42 4E 86 97 BF B6 26 0F 2D 63 54 4F E6 6E "
    "D0 BA 8B 23 05 62 84 90 04 D4 51 0F 0E 37 7E 98 7D E3 78 03 78 FC 84 A3 CD BE 92 A0 4A 92 7E "
    "18 AB 4E 7E F5 92 9E 46 67 3D 34 96 F3 B1 79 17 8D F0 37 01 6B 3A 92 3F D8 D4 DB 54 E2 2A B4 "
    "51 CB ED E8 70 1A 75 E0 3A C1 49 25 4A 93 7F 11 01 01 64 29 58 FB 7A 0E 41 2D B5 13 C5 BC 55";

static_assert(IsHexByteText(kB1) && IsHexByteText(kB2) && IsHexByteText(kB3) &&
              IsHexByteText(kB4) && IsHexByteText(kB5) && IsHexByteText(kB6) &&
              IsHexByteText(kB7) && IsHexByteText(kB8));
static_assert(IsFolded1251(kZlibAuthor) && IsFolded1251(kRarAuthorWinrar) &&
              IsFolded1251(kSfxModuleAuthor) && IsFolded1251(k7ZipAuthor) &&
              IsFolded1251(kLightAlloyDomain));

// The self-extractor module's home page as bytes, the same text as SfxHomePage.
constexpr std::string_view kSfxHomePageBytes = "http://7zsfx.info";
constexpr bool SameAsciiText(std::u16string_view wide, std::string_view narrow) {
    if (wide.size() != narrow.size())
        return false;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] >= 0x80 || wide[i] != static_cast<unsigned char>(narrow[i]))
            return false;
    return true;
}
static_assert(SameAsciiText(SfxHomePage, kSfxHomePageBytes));

constexpr std::u16string_view kHintQ =
    u"\"/q\" - Silent install; \"/q2\" - Invisible silent install.";
constexpr std::u16string_view kHintSfxConfig =
    u"Extract configuration files: -sfxconfig config.txt";

// Labels of the self-extracting archives spell "archive" with the Cyrillic small letter a.
constexpr std::u16string_view kLabel7z = u"7z SFX-\u0430rchive";
constexpr std::u16string_view kLabelCab = u"CAB SFX-\u0430rchive";
constexpr std::u16string_view kLabelWinRar = u"WinRAR SFX-\u0430rchive";
constexpr std::u16string_view kLabelZip = u"Zip SFX-\u0430rchive";

int HexDigit(char c) {
    const int value = HexDigitValue(c);
    if (value < 0)
        throw std::logic_error("bad hex digit in a signature pattern");
    return value;
}

// "E8 BD D4" -> the three bytes.
std::string HexToBytes(std::string_view hex) {
    std::string out;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= hex.size())
            throw std::logic_error("odd hex text in a signature pattern");
        out.push_back(static_cast<char>(HexDigit(hex[i]) << 4 | HexDigit(hex[i + 1])));
        i += 2;
    }
    return out;
}

std::vector<RawRule> RawTable() {
    const std::string avc = "AVCInArchiveException@N7z@NArchive";
    return {
        // 1 SFX-Plindex
        {1, {Plain("plindex|*.plindex")}, u"SFX-Plindex", {}},
        {1, {Plain("korvest sfx-plindex")}, u"SFX-Plindex", {}},
        // 2 NSIS
        {2, {Plain("nullsoft.nsis.exehead")}, u"NSIS", {}},
        {2, {Plain("nullsoftinst")}, u"NSIS", {}},
        // 3 Inno
        {3, {Plain("inno setup")}, u"Inno Setup", {}},
        // 4 InstallShield
        {4, {Plain("installshieldmsi")}, u"InstallShield + MSI", {}},
        {4, {Plain("installshield.setup")}, u"InstallShield", {}},
        {4, {Plain("installshield\\iscript")}, u"InstallShield", {}},
        // 5 Wise
        {5, {Plain("wisemain")}, u"Wise", {}},
        {5, {Plain("wise installation")}, u"Wise", {}},
        // 6 InstallShield again
        {6, {Plain("idd_wiz97sheet")}, u"InstallShield", {}},
        {6, {Plain("\\setup.iss")}, u"InstallShield", {}},
        // 7 Install4j
        {7, {Plain("install4j/runtime")}, u"Install4j", {}},
        // 8 Smart Install Maker
        {8,
         {Plain("<description>smart install maker")},
         u"Smart Install Maker",
         u"Setup.exe /s /nr /pw=password /p=C:\\my_program\\"},
        // 9 Tarma
        {9, {Plain("tarma.installmate")}, u"Tarma InstallMate", kHintQ},
        {9, {Plain("tarma installmate")}, u"Tarma InstallMate", kHintQ},
        {9, {Plain("tarma\xAE quickinstall")}, u"Tarma QuickInstall", kHintQ},
        {9, {Plain("tarma.installer")}, u"Tarma Installer", kHintQ},
        {9, {Plain("tarma installer")}, u"Tarma Installer", kHintQ},
        // 10 Spoon
        {10,
         {Plain("spooninstall.exe")},
         u"Spoon Installer",
         u"c:\\setup.exe --silent --installto C:\\Folder\\AnotherFolder\\"},
        // 11 Setup Factory
        {11, {Plain("<description>setup factory")}, u"Setup Factory", {}},
        // 12 other
        {12, {Plain("mail.ru agent installer")}, u"Mail.Ru Agent Installer", {}},
        // 13 WiX
        {13, {Plain("delivery\\dev\\wix3")}, u"WiX Toolset", {}},
        {13, {Plain("<description>wix toolset")}, u"WiX Toolset", {}},
        // 14 Excelsior
        {14, {Plain("<description>excelsior installer</description>")}, u"Excelsior Installer", {}},
        // 15 Microsoft
        {15, {Plain("<description>box stub</description>")}, u"Microsoft Box Stub", {}},
        // 16 Pantaray QSetup
        {16, {Plain("pantaray\\qsetup")}, u"Pantaray QSetup", {}},
        {16, {Plain("qsetup installation suite")}, u"Pantaray QSetup", {}},
        {16,
         {Folded("name=\"Borland.Delphi.XPApplication\""), Plain(kZlibAuthor)},
         u"Pantaray QSetup",
         {}},
        // 17 Softeza
        {17, {Plain("actual installer")}, u"Softeza Actual Installer", {}},
        {17, {Plain("name=\"uac_elevation_prompt\"")}, u"Softeza Actual Installer", {}},
        // 18 WinRAR
        {18, {Plain(kRarAuthorWinrar)}, std::u16string(kLabelWinRar), {}},
        {18,
         {Plain("<description>winrar sfx module</description>")},
         std::u16string(kLabelWinRar),
         {}},
        {18,
         {Plain("<description>winrar archiver.</description>")},
         std::u16string(kLabelWinRar),
         {}},
        {18, {Plain("winrar sfx")}, std::u16string(kLabelWinRar), {}},
        // 19, 20 WinZip
        {19, {Plain("sfx\\build\\sfxzip32\\release\\sfxzip.pdb")}, std::u16string(kLabelZip), {}},
        {20, {Plain("winzip self-extractor")}, u"WinZip SFX-\u0430rchive", {}},
        // 21 Zip
        {21, {Plain("zip-entpacker!")}, std::u16string(kLabelZip), {}},
        // 22 7z
        {22,
         {Plain(kSfxHomePageBytes)},
         std::u16string(kLabel7z) + u"; " + std::u16string(SfxHomePage),
         kHintSfxConfig},
        {22, {Plain(kSfxModuleAuthor)}, std::u16string(kLabel7z) + u" (Tarnovel)", kHintSfxConfig},
        {22, {Plain(";!@install@!utf-8"), Plain(";!@installend@")}, std::u16string(kLabel7z), {}},
        {22, {Plain(k7ZipAuthor)}, std::u16string(kLabel7z), {}},
        {22, {Plain("name=\"7-zip.7zsfxsetupnew\"")}, std::u16string(kLabel7z), {}},
        {22, {Plain("name=\"7zs.sfx.exe\"")}, std::u16string(kLabel7z), {}},
        {22, {Plain("name=\"7-zip.sfx\"")}, std::u16string(kLabel7z), {}},
        {22, {Plain("7-zip self-extracting")}, std::u16string(kLabel7z), {}},
        {22,
         {Folded("7-zip version"), Plain("could not write sfx configuration")},
         std::u16string(kLabel7z),
         {}},
        {22, {Folded(avc), Plain("name=\"boxstub\"")}, std::u16string(kLabel7z), {}},
        {22, {Folded(avc), Bytes(kB1)}, std::u16string(kLabel7z), {}},
        {22, {Folded(avc), Bytes(kB2)}, std::u16string(kLabel7z), {}},
        {22, {Folded(avc), Bytes(kB3)}, std::u16string(kLabel7z), {}},
        {22, {Folded(avc), Bytes(kB4)}, std::u16string(kLabel7z), {}},
        {22, {Bytes(kB5), Plain("n7z@narchive")}, std::u16string(kLabel7z), {}},
        {22, {Bytes(kB6), Plain("n7z@narchive")}, std::u16string(kLabel7z), {}},
        // 23, 24 CAB
        {23, {Plain("\\data1.cab")}, std::u16string(kLabelCab), {}},
        {23, {Plain("cabextract")}, std::u16string(kLabelCab), {}},
        {23, {Plain("sfx_cab_exe")}, std::u16string(kLabelCab), {}},
        {24,
         {Plain("wextract"), Plain("*memcab"), Plain("microsoft")},
         std::u16string(kLabelCab),
         {}},
        // 25 Light Alloy
        {25, {Plain("vtinstaller"), Plain(kLightAlloyDomain)}, u"Light Alloy Install System", {}},
        // 26 CreateInstall
        {26,
         {Bytes(kB7), Bytes(kB8)},
         u"Novostrim CreateInstall",
         u"Key can be changed by the application developer!"},
        // 27 unknown self-extractor
        {27, {Plain("unzipping...")}, u"Unknown SFX-\u0430rchive", {}},
        // 28 UPX
        {28, {Plain("upx!")}, u"UPX Packed executable", {}},
    };
}

struct Tables {
    std::vector<std::string> patterns;
    std::vector<SignatureRule> rules;
};

std::string PatternBytes(const RawPattern& p) {
    switch (p.kind) {
        case Kind::Plain:
            return p.text;
        case Kind::FoldedText:
            return LowerCase1251(p.text);
        case Kind::FoldedBytes:
            return LowerCase1251(HexToBytes(p.text));
    }
    throw std::logic_error("unknown pattern kind");
}

Tables BuildTables() {
    Tables t;
    int number = 0;
    for (RawRule& raw : RawTable()) {
        SignatureRule rule;
        rule.number = ++number;
        rule.group = raw.group;
        rule.groupStatus = kGroupStatus.at(static_cast<std::size_t>(raw.group - 1));
        for (const RawPattern& p : raw.patterns) {
            std::string bytes = PatternBytes(p);
            auto it = std::find(t.patterns.begin(), t.patterns.end(), bytes);
            if (it == t.patterns.end())
                it = t.patterns.insert(t.patterns.end(), std::move(bytes));
            rule.patterns.push_back(static_cast<std::size_t>(it - t.patterns.begin()));
        }
        rule.label = std::move(raw.label);
        rule.hint = std::u16string(raw.hint);
        t.rules.push_back(std::move(rule));
    }
    return t;
}

const Tables& GetTables() {
    static const Tables tables = BuildTables();
    return tables;
}

}  // namespace

const std::vector<SignatureRule>& SignatureRules() {
    return GetTables().rules;
}

const std::vector<std::string>& SignaturePatterns() {
    return GetTables().patterns;
}

std::optional<SignatureHit> IdentifyInstaller(const PatternOccurs& occurs,
                                              const GroupStarts& onGroup) {
    int group = 0;
    for (const SignatureRule& rule : SignatureRules()) {
        if (rule.group != group) {
            group = rule.group;
            if (onGroup)
                onGroup(rule.groupStatus);
        }
        // std::all_of stops at the first pattern that does not occur.
        const bool all = std::all_of(rule.patterns.begin(), rule.patterns.end(),
                                     [&](std::size_t p) { return occurs(p); });
        if (all)
            return SignatureHit{rule.number, rule.label, rule.hint};
    }
    return std::nullopt;
}

bool PatternOccursIn(std::span<const char> window, std::string_view pattern) {
    if (pattern.empty() || pattern.size() > window.size())
        return false;
    const auto it = std::search(window.begin(), window.end(),
                                std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
    return it != window.end();
}

}  // namespace tovalis
