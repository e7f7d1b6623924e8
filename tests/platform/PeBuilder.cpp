#include "platform/PeBuilder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tovalis::test {

namespace {

void Append16(ByteVector& out, std::uint16_t v) {
    out.push_back(static_cast<std::byte>(v & 0xFF));
    out.push_back(static_cast<std::byte>(v >> 8));
}

void Append32(ByteVector& out, std::uint32_t v) {
    Append16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Append16(out, static_cast<std::uint16_t>(v >> 16));
}

void PadTo4(ByteVector& out, std::size_t blockStart) {
    while ((out.size() - blockStart) % 4 != 0)
        out.push_back(std::byte{0});
}

std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

void SerializeInto(const VerBlock& block, ByteVector& out, const std::string& parentPath,
                   std::map<std::string, std::size_t>* offsets) {
    const std::size_t start = out.size();
    const std::string path =
        parentPath.empty() ? Narrow(block.key) : parentPath + "/" + Narrow(block.key);
    if (offsets != nullptr && offsets->count(path) == 0)
        (*offsets)[path] = start;
    Append16(out, 0);  // wLength, filled in below
    Append16(out, block.valueLength);
    Append16(out, block.type);
    for (char16_t c : block.key)
        Append16(out, static_cast<std::uint16_t>(c));
    Append16(out, 0);
    PadTo4(out, start);
    out.insert(out.end(), block.value.begin(), block.value.end());
    for (const VerBlock& child : block.children) {
        PadTo4(out, start);
        SerializeInto(child, out, path, offsets);
    }
    const std::size_t length = out.size() - start;
    const std::uint16_t wLength =
        block.lengthOverride ? *block.lengthOverride : static_cast<std::uint16_t>(length);
    PutU16(out, start, wLength);
}

ByteVector FixedBytes(const VS_FIXEDFILEINFO& f) {
    ByteVector out;
    for (std::uint32_t v :
         {f.dwSignature, f.dwStrucVersion, f.dwFileVersionMS, f.dwFileVersionLS,
          f.dwProductVersionMS, f.dwProductVersionLS, f.dwFileFlagsMask, f.dwFileFlags, f.dwFileOS,
          f.dwFileType, f.dwFileSubtype, f.dwFileDateMS, f.dwFileDateLS}) {
        Append32(out, v);
    }
    return out;
}

constexpr std::size_t kFileAlignment = 0x200;
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kRsrcRva = 0x2000;

// The resource section: directories for type, name and language, data entries, then data.
ByteVector BuildResourceSection(const std::vector<Resource>& resources,
                                std::map<std::string, std::size_t>& at, std::size_t base) {
    using Languages = std::map<std::uint16_t, const Resource*>;
    using Names = std::map<std::uint32_t, Languages>;
    std::map<std::uint32_t, Names> tree;
    for (const Resource& r : resources)
        tree[r.type][r.name][r.language] = &r;

    // First pass: where each directory, data entry and data blob goes.
    std::size_t pos = 16 + 8 * tree.size();
    std::map<std::uint32_t, std::size_t> typeDir;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> nameDir;
    for (auto& [type, names] : tree) {
        typeDir[type] = pos;
        pos += 16 + 8 * names.size();
    }
    for (auto& [type, names] : tree) {
        for (auto& [name, langs] : names) {
            nameDir[{type, name}] = pos;
            pos += 16 + 8 * langs.size();
        }
    }
    std::map<const Resource*, std::size_t> entry;
    for (auto& [type, names] : tree)
        for (auto& [name, langs] : names)
            for (auto& [lang, r] : langs) {
                entry[r] = pos;
                pos += 16;
            }
    std::map<const Resource*, std::size_t> data;
    for (auto& [type, names] : tree)
        for (auto& [name, langs] : names)
            for (auto& [lang, r] : langs) {
                pos = (pos + 7) & ~std::size_t{7};
                data[r] = pos;
                pos += r->data.size();
            }

    ByteVector out(pos);
    auto dirHeader = [&](std::size_t off, std::size_t ids) {
        PutU16(out, off + 14, static_cast<std::uint16_t>(ids));
    };
    dirHeader(0, tree.size());
    std::size_t i = 0;
    for (auto& [type, names] : tree) {
        PutU32(out, 16 + 8 * i, type);
        PutU32(out, 16 + 8 * i + 4, 0x80000000u | static_cast<std::uint32_t>(typeDir[type]));
        ++i;
        dirHeader(typeDir[type], names.size());
        std::size_t j = 0;
        for (auto& [name, langs] : names) {
            const std::size_t td = typeDir[type];
            const std::size_t nd = nameDir[{type, name}];
            PutU32(out, td + 16 + 8 * j, name);
            PutU32(out, td + 16 + 8 * j + 4, 0x80000000u | static_cast<std::uint32_t>(nd));
            ++j;
            dirHeader(nd, langs.size());
            std::size_t k = 0;
            for (auto& [lang, r] : langs) {
                PutU32(out, nd + 16 + 8 * k, lang);
                PutU32(out, nd + 16 + 8 * k + 4, static_cast<std::uint32_t>(entry[r]));
                ++k;
                PutU32(out, entry[r], kRsrcRva + static_cast<std::uint32_t>(data[r]));
                PutU32(out, entry[r] + 4, static_cast<std::uint32_t>(r->data.size()));
                std::memcpy(out.data() + data[r], r->data.data(), r->data.size());
            }
        }
    }
    at["root"] = base;
    if (!tree.empty()) {
        const auto& [type, names] = *tree.begin();
        const auto& [name, langs] = *names.begin();
        const Resource* first = langs.begin()->second;
        at["names"] = base + typeDir[type];
        at["languages"] = base + nameDir[{type, name}];
        at["dataEntry"] = base + entry[first];
        at["data"] = base + data[first];
    }
    return out;
}

}  // namespace

VerBlock VerBlock::Text(std::u16string key, std::u16string_view text, bool withNul) {
    VerBlock b;
    b.key = std::move(key);
    b.type = 1;
    for (char16_t c : text)
        Append16(b.value, static_cast<std::uint16_t>(c));
    if (withNul)
        Append16(b.value, 0);
    b.valueLength = static_cast<std::uint16_t>(text.size() + (withNul ? 1 : 0));
    return b;
}

VerBlock VerBlock::Binary(std::u16string key, ByteVector bytes) {
    VerBlock b;
    b.key = std::move(key);
    b.type = 0;
    b.valueLength = static_cast<std::uint16_t>(bytes.size());
    b.value = std::move(bytes);
    return b;
}

VerBlock VerBlock::Node(std::u16string key, std::vector<VerBlock> children) {
    VerBlock b;
    b.key = std::move(key);
    b.type = 1;
    b.children = std::move(children);
    return b;
}

ByteVector Serialize(const VerBlock& block, std::map<std::string, std::size_t>* offsets) {
    ByteVector out;
    SerializeInto(block, out, "", offsets);
    return out;
}

VS_FIXEDFILEINFO VersionLayout::DefaultFixed() {
    VS_FIXEDFILEINFO f;
    f.dwSignature = 0xFEEF04BD;
    f.dwStrucVersion = 0x00010000;
    f.dwFileVersionMS = 0x00010002;
    f.dwFileVersionLS = 0x00030004;
    f.dwProductVersionMS = 0x00050006;
    f.dwProductVersionLS = 0x00070008;
    f.dwFileFlagsMask = 0x3F;
    f.dwFileFlags = 0;
    f.dwFileOS = 0x40004;
    f.dwFileType = 1;
    f.dwFileSubtype = 0;
    return f;
}

VerBlock MakeVersionInfo(const VersionLayout& layout) {
    VerBlock root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    if (layout.withFixed) {
        root.value = FixedBytes(layout.fixed);
        if (layout.fixedLength)
            root.value.resize(*layout.fixedLength);
        root.valueLength = static_cast<std::uint16_t>(root.value.size());
    }
    if (!layout.tables.empty()) {
        std::vector<VerBlock> tables;
        for (const StringTable& t : layout.tables) {
            std::vector<VerBlock> strings;
            for (const auto& [key, value] : t.strings)
                strings.push_back(VerBlock::Text(key, value));
            tables.push_back(VerBlock::Node(t.name, std::move(strings)));
        }
        root.children.push_back(VerBlock::Node(u"StringFileInfo", std::move(tables)));
    }
    if (layout.withTranslation) {
        ByteVector entries;
        for (std::uint32_t t : layout.translations)
            Append32(entries, t);
        root.children.push_back(
            VerBlock::Node(u"VarFileInfo", {VerBlock::Binary(u"Translation", entries)}));
    }
    return root;
}

StringTable FullEnglishTable() {
    return {u"040904B0",
            {{u"CompanyName", u"Example Makers Ltd."},
             {u"FileDescription", u"Example setup program"},
             {u"FileVersion", u"1.2.3.4"},
             {u"InternalName", u"example"},
             {u"LegalCopyright", u"Copyright (C) 2026 Example Makers"},
             {u"LegalTrademarks", u"Example(TM)"},
             {u"OriginalFilename", u"example.exe"},
             {u"ProductName", u"Example Product"},
             {u"ProductVersion", u"5.6.7.8"},
             {u"Comments", u"  padded comment  "},
             {u"SpecialBuild", u"special"},
             {u"PrivateBuild", u"private"}}};
}

BuiltPe BuildPe(const PeLayout& layout) {
    BuiltPe pe;
    ByteVector& out = pe.bytes;
    out.assign(kFileAlignment, std::byte{0});
    out[0] = std::byte{'M'};
    out[1] = std::byte{'Z'};
    const std::size_t peOffset = 0x80;
    PutU32(out, 0x3C, peOffset);
    pe.at["e_lfanew"] = 0x3C;
    PutU32(out, peOffset, 0x00004550);

    const std::size_t fileHeader = peOffset + 4;
    const std::size_t optional = fileHeader + 20;
    const std::size_t dirsStart = layout.pe32Plus ? 112 : 96;
    const std::size_t optionalSize = dirsStart + 16 * 8;
    const std::size_t sectionTable = optional + optionalSize;
    pe.at["FileHeader"] = fileHeader;
    pe.at["NumberOfSections"] = fileHeader + 2;
    pe.at["SizeOfOptionalHeader"] = fileHeader + 16;
    pe.at["Characteristics"] = fileHeader + 18;
    pe.at["OptionalHeader"] = optional;
    pe.at["CheckSum"] = optional + 64;
    pe.at["NumberOfRvaAndSizes"] = optional + dirsStart - 4;
    pe.at["DataDirectories"] = optional + dirsStart;
    pe.at["ResourceDirectory"] = optional + dirsStart + 2 * 8;
    pe.at["SectionTable"] = sectionTable;

    std::uint16_t characteristics = layout.pe32Plus ? 0x0022 : 0x0102;
    if (layout.dll)
        characteristics |= 0x2000;
    PutU16(out, fileHeader, layout.pe32Plus ? 0x8664 : 0x014C);
    PutU16(out, fileHeader + 2, 2);
    PutU16(out, fileHeader + 16, static_cast<std::uint16_t>(optionalSize));
    PutU16(out, fileHeader + 18, characteristics);

    const std::size_t rsrcOffset = 2 * kFileAlignment;
    pe.at["rsrc"] = rsrcOffset;
    ByteVector rsrc = BuildResourceSection(layout.resources, pe.at, rsrcOffset);
    const std::size_t rsrcRaw = (rsrc.size() + kFileAlignment - 1) & ~(kFileAlignment - 1);
    const std::uint32_t imageSize =
        kRsrcRva + static_cast<std::uint32_t>((rsrc.size() + 0xFFF) & ~std::size_t{0xFFF});

    PutU16(out, optional, layout.pe32Plus ? 0x20B : 0x10B);
    out[optional + 2] = std::byte{14};
    PutU32(out, optional + 4, 0x200);                                // SizeOfCode
    PutU32(out, optional + 8, static_cast<std::uint32_t>(rsrcRaw));  // SizeOfInitializedData
    PutU32(out, optional + 16, kTextRva);                            // AddressOfEntryPoint
    PutU32(out, optional + 20, kTextRva);                            // BaseOfCode
    if (layout.pe32Plus) {
        PutU32(out, optional + 24, layout.dll ? 0x80000000u : 0x40000000u);
        PutU32(out, optional + 28, 0x1);  // ImageBase 0x1_4000_0000 / 0x1_8000_0000
    } else {
        PutU32(out, optional + 24, kRsrcRva);  // BaseOfData
        PutU32(out, optional + 28, layout.dll ? 0x10000000u : 0x400000u);
    }
    PutU32(out, optional + 32, 0x1000);  // SectionAlignment
    PutU32(out, optional + 36, static_cast<std::uint32_t>(kFileAlignment));
    PutU16(out, optional + 40, 6);  // MajorOperatingSystemVersion
    PutU16(out, optional + 48, 6);  // MajorSubsystemVersion
    PutU32(out, optional + 56, imageSize);
    PutU32(out, optional + 60, static_cast<std::uint32_t>(kFileAlignment));  // SizeOfHeaders
    PutU16(out, optional + 68, 2);                                           // GUI subsystem
    const std::size_t stack = 72;
    if (layout.pe32Plus) {
        PutU32(out, optional + stack, 0x100000);
        PutU32(out, optional + stack + 8, 0x1000);
        PutU32(out, optional + stack + 16, 0x100000);
        PutU32(out, optional + stack + 24, 0x1000);
    } else {
        PutU32(out, optional + stack, 0x100000);
        PutU32(out, optional + stack + 4, 0x1000);
        PutU32(out, optional + stack + 8, 0x100000);
        PutU32(out, optional + stack + 12, 0x1000);
    }
    PutU32(out, optional + dirsStart - 4, layout.numberOfRvaAndSizes);
    if (!layout.resources.empty()) {
        PutU32(out, optional + dirsStart + 16, kRsrcRva);
        PutU32(out, optional + dirsStart + 20, static_cast<std::uint32_t>(rsrc.size()));
    }

    auto section = [&](std::size_t index, const char* name, std::uint32_t virtualSize,
                       std::uint32_t rva, std::uint32_t rawSize, std::uint32_t rawPointer,
                       std::uint32_t flags) {
        const std::size_t s = sectionTable + 40 * index;
        std::memcpy(out.data() + s, name, std::strlen(name));
        PutU32(out, s + 8, virtualSize);
        PutU32(out, s + 12, rva);
        PutU32(out, s + 16, rawSize);
        PutU32(out, s + 20, rawPointer);
        PutU32(out, s + 36, flags);
    };
    section(0, ".text", 0x10, kTextRva, kFileAlignment, kFileAlignment, 0x60000020);
    section(1, ".rsrc", static_cast<std::uint32_t>(rsrc.size()), kRsrcRva,
            static_cast<std::uint32_t>(rsrcRaw), static_cast<std::uint32_t>(rsrcOffset),
            0x40000040);

    // .text: a single "ret" at the entry point.
    out.resize(kFileAlignment * 2, std::byte{0});
    out[kFileAlignment] = std::byte{0xC3};
    out.insert(out.end(), rsrc.begin(), rsrc.end());
    out.resize(rsrcOffset + rsrcRaw, std::byte{0});
    pe.at["end"] = out.size();
    return pe;
}

BuiltPe BuildPeWithVersion(const VersionLayout& version, bool pe32Plus, bool dll) {
    PeLayout layout;
    layout.pe32Plus = pe32Plus;
    layout.dll = dll;
    layout.resources.push_back({16, 1, 0x409, Serialize(MakeVersionInfo(version))});
    return BuildPe(layout);
}

void PutU16(ByteVector& bytes, std::size_t offset, std::uint16_t value) {
    if (offset + 2 > bytes.size())
        throw std::out_of_range("PutU16 past the end");
    bytes[offset] = static_cast<std::byte>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

void PutU32(ByteVector& bytes, std::size_t offset, std::uint32_t value) {
    PutU16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

ByteVector ToBytes(std::string_view text) {
    ByteVector out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

void WriteFile(const std::string& path, const ByteVector& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace tovalis::test
