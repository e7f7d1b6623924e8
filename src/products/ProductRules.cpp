/*
 * Matches a file's version strings against a fixed table of rules and gives back the command-line
 * key of the first rule that holds. MatchProductRules joins five version strings into one
 * lower-cased, comma-separated line and hands it, with the two version strings and the extra
 * fields, to ProductRuleHolds for each rule in table order. A rule holds only when its line test,
 * its optional installer label, its extra test, both version conditions and its empty-key
 * requirement all pass. The table is built once, on the first call of ProductRules, and its order
 * decides which key wins when several rules hold.
 */
#include "products/ProductRules.h"

#include <algorithm>

#include "identify/InstallerLabels.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

// Shared by the first three rows, which then differ only in their installer and extra tests.
// ProductRuleHolds lower-cases every pattern before comparing, so the case written here does not
// matter.
constexpr std::u16string_view kOperaLine =
    u"opera,opera software asa,copyright (c) 1999-2008 opera software asa,7z setup sfx,";
// The key of both rows that tell builds apart by file size.
constexpr std::u16string_view kOperaSfxKey =
    u"/silent /launchopera 0 /setdefaultbrowser 0 /desktopshortcut 0";
// Used as a mask by two rows that differ only in their version conditions. Each '*' lets any run
// of text stand in that field, for example any final year digit.
constexpr std::u16string_view kSumatraLine =
    u"SumatraPDF Installer,Krzysztof Kowalczyk,Copyright 2006-201* all authors (GPL*),SumatraPDF "
    u"Installer,";

// A version condition tested with MatchesMask: '*' takes any run, also none, and ASCII letters
// match either case.
constexpr VersionCondition Mask(std::u16string_view text) {
    return {VersionTest::Mask, text};
}
// Compared unit by unit with no case folding, so "3.5X" does not satisfy Exact(u"3.5x").
constexpr VersionCondition Exact(std::u16string_view text) {
    return {VersionTest::Exact, text};
}
// Holds only for an empty version string; its text is left empty because this test never reads it.
constexpr VersionCondition Empty() {
    return {VersionTest::Empty, {}};
}

// How one version condition judges a version string; None, the default of a row that names no
// condition, always holds. For example, Mask(u"12,*,*,*") holds for "12,0,0,77" but not for
// "13,0,0,1". The string is compared as stored, so the comma in one row's mask and the dot in
// another's must match what the file writes.
bool VersionHolds(const VersionCondition& condition, std::u16string_view version) {
    switch (condition.test) {
        case VersionTest::None:
            return true;
        case VersionTest::Mask:
            return MatchesMask(version, condition.text);
        case VersionTest::Exact:
            return version == condition.text;
        case VersionTest::Empty:
            return version.empty();
    }
    // Reached only by a test value outside the enumeration, which then fails the rule.
    return false;
}

// The extra condition of a row, against fields that do not come from the version strings. FileSize
// compares decimal text as given, so "14480720" must equal fields.fileSize exactly, with no
// leading zeros. Any one value from extraValues is enough.
bool ExtraHolds(const ProductRule& rule, const ProductRuleFields& fields) {
    switch (rule.extra) {
        case ExtraTest::None:
            return true;
        case ExtraTest::FileSize:
            return std::any_of(rule.extraValues.begin(), rule.extraValues.end(),
                               [&](std::u16string_view size) { return fields.fileSize == size; });
        case ExtraTest::FileNameMask: {
            // Both the file name and each mask are folded by the same simple Unicode lower case,
            // so a name in capitals still matches. Since '*' takes any run, a component written
            // "2*" matches 20, 21, 200 and so on.
            const std::u16string file = CharLowerBuffW(fields.file);
            return std::any_of(
                rule.extraValues.begin(), rule.extraValues.end(),
                [&](std::u16string_view mask) { return MatchesMask(file, CharLowerBuffW(mask)); });
        }
    }
    // Reached only by an ExtraTest value outside the enumeration, which then fails the rule.
    return false;
}

}  // namespace

// Builds the line the rules' patterns are written against. Each field is trimmed of codes up to 32
// at both ends and joined with commas. Empty fields keep their places, so ("A ", "B", "", "C", "")
// gives "A,B,,C,", with a trailing comma when the comments are empty.
std::u16string VersionSignatureLine(std::u16string_view productName,
                                    std::u16string_view companyName,
                                    std::u16string_view legalCopyright,
                                    std::u16string_view fileDescription,
                                    std::u16string_view comments) {
    std::u16string line = Trim(productName);
    for (std::u16string_view field : {companyName, legalCopyright, fileDescription, comments}) {
        line += u',';
        line += Trim(field);
    }
    return line;
}

// Rows name only the columns that carry a condition; the others keep their defaults ("no
// condition"), which GCC reports as missing initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const std::vector<ProductRule>& ProductRules() {
    // A function-local static, so the table is built once on first use and then shared. Rows are
    // tried top to bottom, and the earlier of two rows that both hold gives its key. A new row
    // therefore goes ahead of any broader row that shares its line.
    static const std::vector<ProductRule> rules = {
        {.number = 1,
         .product = u"Opera, 7z self-extracting build, two known sizes",
         .lineTest = LineTest::Equal,
         .linePattern = kOperaLine,
         .installer = label::SevenZipSfx,
         .extra = ExtraTest::FileSize,
         .extraValues = {u"14480720", u"13156120"},
         .key = kOperaSfxKey},
        {.number = 2,
         .product = u"Opera, 7z self-extracting build, two more sizes",
         .lineTest = LineTest::Equal,
         .linePattern = kOperaLine,
         .installer = label::SevenZipSfx,
         .extra = ExtraTest::FileSize,
         .extraValues = {u"13179184", u"14491632"},
         .key = kOperaSfxKey},
        {.number = 3,
         .product = u"Opera 15 and later, by file name",
         .lineTest = LineTest::Equal,
         .linePattern = kOperaLine,
         .extra = ExtraTest::FileNameMask,
         .extraValues = {u"opera_15.*.*.*_setup.exe", u"opera_16.*.*.*_setup.exe",
                         u"opera_17.*.*.*_setup.exe", u"opera_18.*.*.*_setup.exe",
                         u"opera_19.*.*.*_setup.exe", u"opera_2*.*.*.*_setup.exe"},
         .key = u"/launcher.exe /install /silent /launchopera 0 /quicklaunchshortcut 0 "
                u"/setdefaultbrowser 0"},
        {.number = 4,
         .product = u"Adobe Flash Player 12",
         .lineTest = LineTest::Equal,
         .linePattern =
             u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller,Adobe Systems "
             u"Incorporated,Copyright \u00A9 1996 Adobe Systems Incorporated,Adobe\u00AE "
             u"Flash\u00AE Player Installer/Uninstaller 12.0 r0,",
         .fileVersion = Mask(u"12,*,*,*"),
         .productVersion = Mask(u"12,*,*,*"),
         .key = u"/install"},
        {.number = 5,
         .product = u"Adobe Flash Player 13",
         .lineTest = LineTest::Mask,
         .linePattern = u"Adobe\u00AE Flash\u00AE Player Installer/Uninstaller,Adobe Systems "
                        u"Incorporated,Copyright \u00A9 * Adobe Systems Incorporated,Adobe\u00AE "
                        u"Flash\u00AE Player Installer/Uninstaller 13.0 r0,",
         .fileVersion = Mask(u"13,*,*,*"),
         .productVersion = Mask(u"13,*,*,*"),
         .key = u"/install"},
        {.number = 6,
         .product = u"Adobe AIR 3.9",
         .lineTest = LineTest::Equal,
         .linePattern = u"Adobe AIR,Adobe Systems Inc.,Copyright 2012, Adobe Systems Inc.,Adobe "
                        u"AIR Installer,",
         .fileVersion = Mask(u"3.9*"),
         .productVersion = Mask(u"3.9*"),
         .key = u"-silent"},
        {.number = 7,
         .product = u"Adobe AIR 13",
         .lineTest = LineTest::Mask,
         .linePattern = u"Adobe AIR,Adobe Systems Inc.,Copyright 201*, Adobe Systems Inc.,Adobe "
                        u"AIR Installer,",
         .fileVersion = Mask(u"13.*"),
         .productVersion = Mask(u"13.*"),
         .key = u"-silent"},
        {.number = 8,
         .product = u"Firefox",
         .lineTest = LineTest::Equal,
         .linePattern = u"firefox,mozilla,mozilla,firefox,",
         .fileVersion = Exact(u"4.42"),
         .productVersion = Exact(u"4.42"),
         .keyMustBeEmpty = true,
         .key = u"/S"},
        {.number = 9,
         .product = u"\u00B5Torrent 3.3",
         .lineTest = LineTest::Equal,
         .linePattern = u"\u00B5torrent,bittorrent inc.,\u00A92013 bittorrent, inc. all rights "
                        u"reserved.,\u00B5torrent,",
         .fileVersion = Mask(u"3.3.*"),
         .productVersion = Mask(u"3.3.*"),
         .keyMustBeEmpty = true,
         .key = u"/S /PERFORMINSTALL /NORUN"},
        {.number = 10,
         .product = u"\u00B5Torrent 3.4",
         .lineTest = LineTest::Equal,
         .linePattern = u"\u00B5torrent,bittorrent inc.,\u00A92014 bittorrent, inc. all rights "
                        u"reserved.,\u00B5torrent,",
         .fileVersion = Mask(u"3.4.*"),
         .productVersion = Mask(u"3.4.*"),
         .keyMustBeEmpty = true,
         .key = u"/S /PERFORMINSTALL /NORUN"},
        {.number = 11,
         .product = u"avast! Antivirus 8",
         .lineTest = LineTest::Equal,
         .linePattern =
             u"avast! Antivirus,,Copyright (c) 2013 AVAST Software,AVAST Software Setup Engine,",
         .fileVersion = Mask(u"8.*.*.*"),
         .productVersion = Mask(u"8.*.*.*"),
         .keyMustBeEmpty = true,
         .key = u"/silent"},
        {.number = 12,
         .product = u"avast! Antivirus 9 (2013 copyright)",
         .lineTest = LineTest::Equal,
         .linePattern = u"avast! Antivirus,AVAST Software,Copyright (c) 2013 AVAST Software,avast! "
                        u"Antivirus Installer,avast! Antivirus",
         .fileVersion = Mask(u"9.*.*.*"),
         .productVersion = Mask(u"9.*.*.*"),
         .keyMustBeEmpty = true,
         .key = u"/silent"},
        {.number = 13,
         .product = u"avast! Antivirus 9 (2014 copyright)",
         .lineTest = LineTest::Equal,
         .linePattern = u"avast! Antivirus,AVAST Software,Copyright (c) 2014 AVAST Software,avast! "
                        u"Antivirus Installer,avast! Antivirus",
         .fileVersion = Mask(u"9.*.*.*"),
         .productVersion = Mask(u"9.*.*.*"),
         .keyMustBeEmpty = true,
         .key = u"/silent"},
        {.number = 14,
         .product = u"AIMP3 3.5x, 7z setup module, x86 build of 2012",
         .lineTest = LineTest::Equal,
         .linePattern = u"AIMP3,AIMP DevTeam,Artem Izmaylov,AIMP Setup,Based on 7z Setup SFX (x86) "
                        u"(\u00A9 2005-2012 Oleg N. Scherbakov)",
         .fileVersion = Empty(),
         .productVersion = Exact(u"3.5x"),
         .key = u"/AUTO /SILENT"},
        {.number = 15,
         .product = u".NET Framework 3.5",
         .lineTest = LineTest::Mask,
         .linePattern =
             u".NET Framework 3.*,Microsoft Corporation,\u00A9 Microsoft Corporation. All "
             u"rights reserved.,.NET Framework 3.* Setup,",
         .installer = label::CabSfx,
         .fileVersion = Mask(u"3.5.*.*"),
         .productVersion = Mask(u"3.5.*.*"),
         .key = u"/q /norestart"},
        {.number = 16,
         .product = u".NET Framework 4",
         .lineTest = LineTest::Mask,
         .linePattern = u"Microsoft .NET Framework *,Microsoft Corporation,\u00A9 Microsoft "
                        u"Corporation. All rights reserved.,Microsoft .NET Framework * Setup,",
         .installer = label::MicrosoftBoxStub,
         .fileVersion = Mask(u"4.*.*.*"),
         .productVersion = Mask(u"4.*.*.*"),
         .key = u"/q /norestart"},
        {.number = 17,
         .product = u"Visual C++ 2010 Redistributable",
         .lineTest = LineTest::Mask,
         .linePattern = u"Microsoft Visual C++ 2010 * Redistributable,Microsoft Corporation,\u00A9 "
                        u"Microsoft Corporation. All rights reserved.,Microsoft Visual C++ 2010 * "
                        u"Redistributable Setup,",
         .installer = label::CabSfx,
         .fileVersion = Mask(u"10.0.*.*"),
         .productVersion = Mask(u"10.0.*.*"),
         .key = u"/quiet /norestart"},
        {.number = 18,
         .product = u"Visual C++ 2008 Redistributable",
         .lineTest = LineTest::Mask,
         .linePattern = u"Microsoft Visual C++ 2008 Redistributable,Microsoft Corporation,\u00A9 "
                        u"Microsoft Corporation. All rights reserved.,Microsoft Visual C++ 2008 "
                        u"Redistributable Setup,",
         .installer = label::CabSfx,
         .fileVersion = Mask(u"9.0.*.*"),
         .productVersion = Mask(u"9.0.*.*"),
         .key = u"/q"},
        {.number = 19,
         .product = u"Visual C++ 2012 Redistributable, Russian edition",
         .lineTest = LineTest::Mask,
         .linePattern = u"Microsoft Visual C++ 2012 Redistributable * - 11.*.*,Корпорация "
                        u"Майкрософт,Copyright (c) Корпорация Майкрософт. All rights "
                        u"reserved.,Microsoft Visual C++ 2012 Redistributable * - 11.*.*,",
         .installer = label::CabSfx,
         .fileVersion = Mask(u"11.0.*.*"),
         .productVersion = Mask(u"11.0.*.*"),
         .key = u"/quiet /norestart"},
        {.number = 20,
         .product = u"Visual C++ 2013 Redistributable, Russian edition",
         .lineTest = LineTest::Mask,
         .linePattern = u"Microsoft Visual C++ 2013 Redistributable * - 12.*.*,Корпорация "
                        u"Майкрософт,Copyright (c) Корпорация Майкрософт. All rights "
                        u"reserved.,Microsoft Visual C++ 2013 Redistributable * - 12.*.*,",
         .installer = label::CabSfx,
         .fileVersion = Mask(u"12.0.*.*"),
         .productVersion = Mask(u"12.0.*.*"),
         .key = u"/quiet /norestart"},
        {.number = 21,
         .product = u"AIMP3 3.x, 7z setup module, any build",
         .lineTest = LineTest::Mask,
         .linePattern = u"AIMP3,AIMP DevTeam,Artem Izmaylov,AIMP Setup,Based on 7z Setup SFX (x*) "
                        u"(\u00A9 2005-201* Oleg N. Scherbakov)",
         .installer = label::SevenZipSfxTarnovel,
         .fileVersion = Mask(u"3.5*"),
         .productVersion = Mask(u"3.*"),
         .key = u"/AUTO /SILENT"},
        {.number = 22,
         .product = u"SumatraPDF 2.4",
         .lineTest = LineTest::Mask,
         .linePattern = kSumatraLine,
         .installer = label::Unknown,
         .fileVersion = Mask(u"2.4*"),
         .productVersion = Mask(u"2.4*"),
         .key = u"/s /register"},
        {.number = 23,
         .product = u"SumatraPDF 2.5",
         .lineTest = LineTest::Mask,
         .linePattern = kSumatraLine,
         .installer = label::Unknown,
         .fileVersion = Mask(u"2.5*"),
         .productVersion = Mask(u"2.5*"),
         .key = u"/s /register"},
    };
    // A reference to the static table, valid for the rest of the program; the views in each row
    // point into string literals.
    return rules;
}
#pragma GCC diagnostic pop

// lowerLine must already be folded by CharLowerBuffW, as MatchProductRules does. The rule's
// pattern is folded here on every call, so both sides meet in the same case. Every test must pass,
// and the first one that fails ends the check.
bool ProductRuleHolds(const ProductRule& rule, std::u16string_view lowerLine,
                      std::u16string_view fileVersion, std::u16string_view productVersion,
                      const ProductRuleFields& fields) {
    // MatchesMask folds only ASCII letters, so non-ASCII capitals such as Cyrillic ones would not
    // match without this full fold of the pattern.
    const std::u16string pattern = CharLowerBuffW(rule.linePattern);
    const bool lineHolds =
        rule.lineTest == LineTest::Equal ? lowerLine == pattern : MatchesMask(lowerLine, pattern);
    if (!lineHolds)
        return false;
    // An unset label accepts any installer. A set one, Unknown included, requires exactly that
    // label, so a row naming Unknown does not accept a recognised installer.
    if (rule.installer && fields.installer != *rule.installer)
        return false;
    if (!ExtraHolds(rule, fields))
        return false;
    if (!VersionHolds(rule.fileVersion, fileVersion))
        return false;
    if (!VersionHolds(rule.productVersion, productVersion))
        return false;
    // Rows with keyMustBeEmpty hold only when fields.key is empty; the rest ignore it.
    return !rule.keyMustBeEmpty || fields.key.empty();
}

// Gives back the key of the first rule that holds, copied out of the table, or none when no rule
// holds. Only the signature line is folded, so the two version strings reach the conditions as
// stored: Exact stays case-sensitive and Mask folds ASCII only.
std::optional<std::u16string> MatchProductRules(
    std::u16string_view productName, std::u16string_view companyName,
    std::u16string_view legalCopyright, std::u16string_view fileDescription,
    std::u16string_view comments, std::u16string_view fileVersion,
    std::u16string_view productVersion, const ProductRuleFields& fields) {
    // Built and folded once for the whole walk rather than once per rule.
    const std::u16string line = CharLowerBuffW(
        VersionSignatureLine(productName, companyName, legalCopyright, fileDescription, comments));
    for (const ProductRule& rule : ProductRules()) {
        if (ProductRuleHolds(rule, line, fileVersion, productVersion, fields)) {
            return std::u16string(rule.key);
        }
    }
    return std::nullopt;
}

}  // namespace tovalis
