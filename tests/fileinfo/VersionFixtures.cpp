#include "VersionFixtures.h"

#include <functional>
#include <utility>

namespace tovalis::test {

namespace {

// A PE file with the given version tree, and where each block of the tree landed in the file.
struct VersionPe {
    BuiltPe pe;
    std::map<std::string, std::size_t> blocks;

    std::size_t At(const std::string& path) const { return pe.at.at("data") + blocks.at(path); }
};

VersionPe MakeVersionPe(const VerBlock& root, bool pe32Plus = true, bool dll = false) {
    VersionPe v;
    PeLayout layout;
    layout.pe32Plus = pe32Plus;
    layout.dll = dll;
    layout.resources.push_back({16, 1, 0x409, Serialize(root, &v.blocks)});
    v.pe = BuildPe(layout);
    return v;
}

VersionLayout FullSpec() {
    VersionLayout layout;
    layout.tables.push_back(FullEnglishTable());
    return layout;
}

// The strings of FullEnglishTable() under the keys the record reader asks for.
std::map<std::u16string, std::u16string> FullStrings() {
    std::map<std::u16string, std::u16string> out;
    const StringTable table = FullEnglishTable();
    const auto& keys = RecordKeys();
    for (const auto& [key, value] : table.strings) {
        for (const auto& asked : keys) {
            if (asked.size() == key.size() &&
                std::equal(asked.begin(), asked.end(), key.begin(), [](char16_t a, char16_t b) {
                    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
                    return lower(a) == lower(b);
                })) {
                out[asked] = value;
            }
        }
    }
    return out;
}

std::map<std::u16string, std::u16string> Only(std::initializer_list<const char16_t*> keys) {
    std::map<std::u16string, std::u16string> all = FullStrings(), out;
    for (const char16_t* k : keys)
        out[k] = all.at(k);
    return out;
}

const std::string kStrings = "VS_VERSION_INFO/StringFileInfo/040904B0/";

}  // namespace

const std::vector<std::u16string>& RecordKeys() {
    static const std::vector<std::u16string> keys = {
        u"CompanyName",    u"FileDescription", u"FileVersion",      u"InternalName",
        u"LegalCopyRight", u"LegalTradeMarks", u"OriginalFileName", u"ProductName",
        u"ProductVersion", u"Comments",        u"SpecialBuild",     u"PrivateBuild"};
    return keys;
}

std::vector<VersionFixture> VersionFixtures() {
    std::vector<VersionFixture> out;
    auto add = [&](VersionFixture f) { out.push_back(std::move(f)); };
    const std::u16string noLanguage = u"No language info.";
    const std::u16string noFixed = u"No fixed file info";
    const std::u16string noVersion = u"No Version Info Available.";

    // Well-formed resources.
    for (bool plus : {true, false}) {
        for (bool dll : {false, true}) {
            VersionFixture f;
            f.name = std::string("full-") + (plus ? "pe32plus" : "pe32") + (dll ? "-dll" : "-exe");
            f.extension = dll ? ".dll" : ".exe";
            f.bytes = BuildPeWithVersion(FullSpec(), plus, dll).bytes;
            f.strings = FullStrings();
            f.queries = {u"\\StringFileInfo\\040904b0\\legalcopyright",
                         u"\\STRINGFILEINFO\\040904B0\\COMPANYNAME",
                         u"\\StringFileInfo\\040904B0\\Company",
                         u"\\StringFileInfo\\040904B0\\CompanyNameX",
                         u"\\StringFileInfo\\0409\\CompanyName",
                         u"\\StringFileInfo\\040904B0",
                         u"\\StringFileInfo",
                         u"\\VarFileInfo",
                         u"\\VarFileInfo\\Translation\\",
                         u"VarFileInfo\\Translation",
                         u"\\\\VarFileInfo\\\\Translation"};
            add(f);
        }
    }
    {
        VersionLayout layout = FullSpec();
        layout.tables[0].name = u"040904b0";
        add({.name = "lowercase-table-name",
             .bytes = BuildPeWithVersion(layout).bytes,
             .strings = FullStrings(),
             .queries = {u"\\StringFileInfo\\040904b0\\ProductName"}});
    }
    {
        // The first translation (German) names a table that does not exist; the English one
        // that does exist is never used.
        VersionLayout layout = FullSpec();
        layout.translations = {0x04B00407, 0x04B00409};
        add({.name = "first-translation-missing-table",
             .bytes = BuildPeWithVersion(layout).bytes,
             .queries = {u"\\StringFileInfo\\040704B0\\CompanyName"}});
    }
    {
        VersionLayout layout = FullSpec();
        layout.translations = {0x04E40419};
        layout.tables.push_back(
            {u"041904E4", {{u"FileVersion", u"2.0"}, {u"CompanyName", u"Other"}}});
        add({.name = "second-table-first-translation",
             .bytes = BuildPeWithVersion(layout).bytes,
             .strings = {{u"FileVersion", u"2.0"}, {u"CompanyName", u"Other"}},
             .queries = {u"\\StringFileInfo\\041904E4\\FileVersion"}});
    }
    {
        VersionLayout layout = FullSpec();
        layout.withTranslation = false;
        add({.name = "no-translation",
             .bytes = BuildPeWithVersion(layout).bytes,
             .verInfoError = noLanguage});
    }
    {
        VersionLayout layout = FullSpec();
        layout.translations = {};
        add({.name = "empty-translation",
             .bytes = BuildPeWithVersion(layout).bytes,
             .verInfoError = noLanguage});
    }
    {
        VersionLayout layout = FullSpec();
        layout.withFixed = false;
        add({.name = "no-fixed-info",
             .bytes = BuildPeWithVersion(layout).bytes,
             .verInfoError = noFixed,
             .strings = FullStrings()});
    }
    {
        VersionLayout layout = FullSpec();
        layout.fixedLength = 50;  // also leaves the children on a 2-byte boundary before padding
        add({.name = "short-fixed-info",
             .bytes = BuildPeWithVersion(layout).bytes,
             .verInfoError = noFixed,
             .strings = FullStrings()});
    }
    {
        VersionLayout layout = FullSpec();
        layout.tables.clear();
        add({.name = "no-string-table", .bytes = BuildPeWithVersion(layout).bytes});
    }

    // One broken field inside the version data.
    struct Patch {
        const char* name;
        std::function<void(VersionPe&)> patch;
        std::u16string verInfoError;
        std::map<std::u16string, std::u16string> strings;
        std::string knownDifference;
    };
    const std::vector<Patch> patches = {
        {"zero-wlength-string",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At(kStrings + "FileVersion"), 0); }, u"",
         Only({u"CompanyName", u"FileDescription", u"FileVersion"})},
        {"zero-wlength-root",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At("VS_VERSION_INFO"), 0); },
         noLanguage,
         {},
         "the system hands out the fixed record with a length taken from elsewhere; we give its "
         "stored length"},
        {"zero-wlength-table",
         [](VersionPe& v) {
             PutU16(v.pe.bytes, v.At("VS_VERSION_INFO/StringFileInfo/040904B0"), 0);
         },
         u""},
        {"string-past-its-table",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At(kStrings + "CompanyName"), 0x7000); }, u"",
         Only({u"CompanyName"})},
        {"table-past-its-parent",
         [](VersionPe& v) {
             PutU16(v.pe.bytes, v.At("VS_VERSION_INFO/StringFileInfo/040904B0"), 0x7000);
         },
         u"", FullStrings()},
        {"root-past-the-data",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At("VS_VERSION_INFO"), 0xFFF0); }, u"",
         FullStrings()},
        {"string-length-too-small",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At(kStrings + "CompanyName"), 6); }, u"",
         Only({u"CompanyName"})},
        {"key-without-nul",
         [](VersionPe& v) {
             // "Comments" fills its block up to the end: wLength ends inside the key.
             PutU16(v.pe.bytes, v.At(kStrings + "Comments"), 6 + 2 * 4);
         },
         u"",
         Only({u"CompanyName", u"FileDescription", u"FileVersion", u"InternalName",
               u"LegalCopyRight", u"LegalTradeMarks", u"OriginalFileName", u"ProductName",
               u"ProductVersion", u"Comments"})},
        {"text-length-in-bytes",
         [](VersionPe& v) {
             const std::size_t at = v.At(kStrings + "CompanyName");
             PutU16(v.pe.bytes, at + 2, 2 * 20);
         },
         u"", FullStrings()},
        {"text-length-past-block",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At(kStrings + "ProductName") + 2, 0x3000); }, u"",
         FullStrings()},
        {"text-length-zero",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At(kStrings + "ProductName") + 2, 0); }, u"",
         [] {
             auto s = FullStrings();
             s.erase(u"ProductName");
             return s;
         }()},
        {"text-marked-binary",
         [](VersionPe& v) {
             const std::size_t at = v.At(kStrings + "CompanyName");
             PutU16(v.pe.bytes, at + 2, 2 * 20);  // bytes, as binary values count
             PutU16(v.pe.bytes, at + 4, 0);
         },
         u"", FullStrings()},
        {"text-marked-binary-length-in-characters",
         [](VersionPe& v) {
             const std::size_t at = v.At(kStrings + "CompanyName");
             PutU16(v.pe.bytes, at + 2, 20);  // characters, as text values count
             PutU16(v.pe.bytes, at + 4, 0);
         },
         u"", FullStrings()},
        {"text-marked-binary-length-zero",
         [](VersionPe& v) {
             const std::size_t at = v.At(kStrings + "ProductName");
             PutU16(v.pe.bytes, at + 2, 0);
             PutU16(v.pe.bytes, at + 4, 0);
         },
         u"",
         [] {
             auto s = FullStrings();
             s.erase(u"ProductName");
             return s;
         }()},
        {"fixed-length-huge",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At("VS_VERSION_INFO") + 2, 0xFFFF); }, noLanguage},
        {"translation-length-huge",
         [](VersionPe& v) {
             PutU16(v.pe.bytes, v.At("VS_VERSION_INFO/VarFileInfo/Translation") + 2, 0xFFFF);
         },
         u"", FullStrings()},
        {"translation-past-its-parent",
         [](VersionPe& v) {
             PutU16(v.pe.bytes, v.At("VS_VERSION_INFO/VarFileInfo/Translation"), 0x7000);
         },
         u"", FullStrings()},
        {"root-marked-text",
         // The fixed record then counts as 52 characters, so the children are looked for
         // past it and not found (the system does the same).
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At("VS_VERSION_INFO") + 4, 1); }, noLanguage},
        {"translation-marked-text",
         [](VersionPe& v) {
             PutU16(v.pe.bytes, v.At("VS_VERSION_INFO/VarFileInfo/Translation") + 4, 1);
         },
         u"", FullStrings()},
        {"root-key-changed",
         [](VersionPe& v) { PutU16(v.pe.bytes, v.At("VS_VERSION_INFO") + 6, u'X'); }, u"",
         FullStrings()},
    };
    for (const Patch& p : patches) {
        VersionPe v = MakeVersionPe(MakeVersionInfo(FullSpec()));
        p.patch(v);
        add({.name = p.name,
             .bytes = v.pe.bytes,
             .verInfoError = p.verInfoError,
             .strings = p.strings,
             .knownDifference = p.knownDifference});
    }
    {
        // The last string of the table has no NUL and ends exactly at its block's end.
        VersionLayout layout = FullSpec();
        VerBlock root = MakeVersionInfo(layout);
        VerBlock& table = root.children[0].children[0];
        table.children.back() = VerBlock::Text(u"PrivateBuild", u"abcd", false);
        VersionPe v = MakeVersionPe(root);
        auto strings = FullStrings();
        strings[u"PrivateBuild"] = u"abcd";
        add({.name = "text-without-nul",
             .bytes = v.pe.bytes,
             .strings = strings,
             .knownDifference = "the system reads on past the block into the next one; we stop "
                                "at the end of the string's block"});
    }
    {
        // Keys and values of odd lengths leave every kind of padding.
        VersionLayout layout = FullSpec();
        layout.tables[0].strings = {{u"A", u""},
                                    {u"Bb", u"x"},
                                    {u"Ccc", u"yy"},
                                    {u"Dddd", u"zzz"},
                                    {u"CompanyName", u"Odd"}};
        add({.name = "odd-lengths",
             .bytes = BuildPeWithVersion(layout).bytes,
             .strings = {{u"CompanyName", u"Odd"}},
             .queries = {u"\\StringFileInfo\\040904B0\\A", u"\\StringFileInfo\\040904B0\\Bb",
                         u"\\StringFileInfo\\040904B0\\Ccc", u"\\StringFileInfo\\040904B0\\Dddd"}});
    }

    // Where the resource lives.
    {
        PeLayout layout;
        layout.resources.push_back({16, 2, 0x409, Serialize(MakeVersionInfo(FullSpec()))});
        add({.name = "version-resource-named-2",
             .bytes = BuildPe(layout).bytes,
             .hasVersionData = false,
             .verInfoError = noVersion});
    }
    {
        VersionLayout german = FullSpec();
        german.translations = {0x04B00407};
        german.tables[0] = {u"040704B0", {{u"CompanyName", u"Beispiel GmbH"}}};
        PeLayout layout;
        layout.resources.push_back({16, 1, 0x409, Serialize(MakeVersionInfo(FullSpec()))});
        layout.resources.push_back({16, 1, 0x407, Serialize(MakeVersionInfo(german))});
        add({.name = "two-languages",
             .bytes = BuildPe(layout).bytes,
             .strings = FullStrings(),
             .queries = {u"\\StringFileInfo\\040704B0\\CompanyName"}});
        // Without English the first language listed is taken.
        VersionLayout russian = FullSpec();
        russian.translations = {0x04B00419};
        russian.tables[0] = {u"041904B0", {{u"CompanyName", u"Primer"}}};
        layout.resources = {{16, 1, 0x419, Serialize(MakeVersionInfo(russian))},
                            {16, 1, 0x407, Serialize(MakeVersionInfo(german))}};
        add({.name = "two-languages-no-english",
             .bytes = BuildPe(layout).bytes,
             .strings = {{u"CompanyName", u"Beispiel GmbH"}},
             .queries = {u"\\StringFileInfo\\040704B0\\CompanyName",
                         u"\\StringFileInfo\\041904B0\\CompanyName"}});
        // A neutral resource comes before an English one.
        layout.resources = {{16, 1, 0x409, Serialize(MakeVersionInfo(FullSpec()))},
                            {16, 1, 0x000, Serialize(MakeVersionInfo(german))}};
        add({.name = "neutral-and-english",
             .bytes = BuildPe(layout).bytes,
             .strings = {{u"CompanyName", u"Beispiel GmbH"}},
             .queries = {u"\\StringFileInfo\\040704B0\\CompanyName"}});
    }
    {
        PeLayout layout;
        layout.resources.push_back({16, 1, 0x409, Serialize(MakeVersionInfo(FullSpec()))});
        BuiltPe pe = BuildPe(layout);
        PutU32(pe.bytes, pe.at["dataEntry"] + 4, 120);  // the resource holds only the start
        add({.name = "resource-shorter-than-root", .bytes = pe.bytes, .verInfoError = noLanguage});
    }
    {
        PeLayout layout;
        layout.resources.push_back({16, 1, 0x409, Serialize(MakeVersionInfo(FullSpec()))});
        BuiltPe pe = BuildPe(layout);
        PutU32(pe.bytes, pe.at["dataEntry"] + 4, 0);
        add({.name = "resource-size-zero",
             .bytes = pe.bytes,
             .hasVersionData = false,
             .verInfoError = noVersion,
             .knownDifference = "the system answers a 4-byte buffer that holds nothing; we "
                                "answer that there is no version data"});
    }

    // Broken PE structure: no version data can be found.
    struct Broken {
        const char* name;
        std::function<void(BuiltPe&)> patch;
    };
    const std::vector<Broken> broken = {
        {"pe-lfanew-past-end", [](BuiltPe& b) { PutU32(b.bytes, b.at["e_lfanew"], 0x7FFFFFF0); }},
        {"pe-no-signature", [](BuiltPe& b) { PutU32(b.bytes, b.at["e_lfanew"] + 0x44, 0); }},
        {"pe-no-resource-directory",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["NumberOfRvaAndSizes"], 2); }},
        {"rsrc-cycle-to-root", [](BuiltPe& b) { PutU32(b.bytes, b.at["root"] + 20, 0x80000000); }},
        {"rsrc-cycle-to-itself",
         [](BuiltPe& b) {
             PutU32(b.bytes, b.at["names"] + 20,
                    0x80000000u | static_cast<std::uint32_t>(b.at["names"] - b.at["rsrc"]));
         }},
        {"rsrc-huge-counts",
         [](BuiltPe& b) {
             PutU16(b.bytes, b.at["root"] + 12, 0xFFFF);
             PutU16(b.bytes, b.at["root"] + 14, 0xFFFF);
         }},
        {"rsrc-directory-past-end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["root"] + 20, 0x8FFFFFF0); }},
        {"rsrc-data-entry-past-end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["languages"] + 20, 0x7FFFFFF0); }},
        {"rsrc-data-past-end", [](BuiltPe& b) { PutU32(b.bytes, b.at["dataEntry"], 0xFFFFFF00); }},
        {"rsrc-data-size-past-end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["dataEntry"] + 4, 0x00FFFFFF); }},
    };
    for (const Broken& b : broken) {
        PeLayout layout;
        layout.resources.push_back({16, 1, 0x409, Serialize(MakeVersionInfo(FullSpec()))});
        BuiltPe pe = BuildPe(layout);
        b.patch(pe);
        add({.name = b.name,
             .bytes = pe.bytes,
             .hasVersionData = false,
             .verInfoError = noVersion});
    }
    // Cut short at each structure's boundary.
    {
        PeLayout layout;
        layout.resources.push_back({16, 1, 0x409, Serialize(MakeVersionInfo(FullSpec()))});
        const BuiltPe pe = BuildPe(layout);
        const std::pair<const char*, std::size_t> cuts[] = {
            {"cut-in-dos-header", 0x20},
            {"cut-before-pe-header", pe.at.at("FileHeader") - 4},
            {"cut-in-file-header", pe.at.at("FileHeader") + 10},
            {"cut-in-optional-header", pe.at.at("OptionalHeader") + 40},
            {"cut-in-data-directories", pe.at.at("DataDirectories") + 12},
            {"cut-in-section-table", pe.at.at("SectionTable") + 60},
            {"cut-before-resources", pe.at.at("rsrc")},
            {"cut-in-resource-root", pe.at.at("root") + 20},
            {"cut-in-data-entry", pe.at.at("dataEntry") + 6},
            {"cut-in-version-data", pe.at.at("data") + 300},
        };
        for (const auto& [name, size] : cuts) {
            ByteVector bytes(pe.bytes.begin(), pe.bytes.begin() + static_cast<long>(size));
            add({.name = name, .bytes = bytes, .hasVersionData = false, .verInfoError = noVersion});
        }
    }

    // Files that are no PE at all.
    ByteVector msi = ToBytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    msi.resize(4096);
    ByteVector dos = ToBytes("MZ");
    dos.resize(512);
    add({.name = "msi",
         .extension = ".msi",
         .bytes = msi,
         .hasVersionData = false,
         .verInfoError = noVersion});
    add({.name = "empty",
         .bytes = ByteVector{},
         .hasVersionData = false,
         .verInfoError = noVersion});
    add({.name = "text",
         .bytes = ToBytes("just some text\r\n"),
         .hasVersionData = false,
         .verInfoError = noVersion});
    add({.name = "dos-program", .bytes = dos, .hasVersionData = false, .verInfoError = noVersion});
    add({.name = "missing", .hasVersionData = false, .verInfoError = noVersion});
    {
        PeLayout layout;  // a PE file without any resource
        add({.name = "pe-without-resources",
             .bytes = BuildPe(layout).bytes,
             .hasVersionData = false,
             .verInfoError = noVersion});
    }
    return out;
}

}  // namespace tovalis::test
