#include "platform/VersionApi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kVersionResourceId = 1;
constexpr std::size_t kBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::size_t kFixedFileInfoSize = 52;
// Deeper than any real version resource; a bound on the path a query may name.
constexpr std::size_t kMaxPathDepth = 16;

using Bytes = std::span<const std::byte>;

constexpr std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

std::uint16_t U16At(Bytes data, std::size_t offset) {
    return pe::ReadU16(data, offset).value_or(0);
}

// One block of the version data: header, key, value and where its children lie. Offsets are
// from the start of the data, where the root block starts, so that 4-byte alignment from the
// start of the root is alignment from the start of every parent.
//
// A block is well formed when its length is not zero, it ends inside its parent and its key's
// NUL lies inside it. A malformed block can still be found by its key (the system finds it
// too); its key and value are then bounded by the parent's end, and the walk over its siblings
// stops after it.
struct Block {
    std::size_t start = 0;
    std::size_t limit = 0;        // where key and value must end
    std::size_t childrenEnd = 0;  // where its children must start before
    std::size_t next = 0;         // where the next sibling starts; 0 when the walk stops here
    std::size_t keyOffset = 0;
    std::size_t keyLength = 0;  // in UTF-16 units, without the NUL
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::size_t valueOffset = 0;
    std::size_t valueBytes = 0;  // as stored, clamped to the limit
    std::size_t childrenOffset = 0;
};

// The key's NUL at or after `from`, before `limit`.
std::optional<std::size_t> FindNul(Bytes data, std::size_t from, std::size_t limit) {
    for (std::size_t at = from; at + 2 <= limit; at += 2) {
        if (U16At(data, at) == 0)
            return at;
    }
    return std::nullopt;
}

// The block at `start` inside a parent that ends at `parentEnd`; none when not even its header
// and key fit inside the parent.
std::optional<Block> ParseBlock(Bytes data, std::size_t start, std::size_t parentEnd) {
    if (start > parentEnd || kBlockHeaderSize > parentEnd - start)
        return std::nullopt;
    const std::size_t wLength = U16At(data, start);
    Block b;
    b.start = start;
    b.valueLength = U16At(data, start + 2);
    b.type = U16At(data, start + 4);
    b.keyOffset = start + kBlockHeaderSize;
    const std::size_t declaredEnd = start + wLength;
    const bool fits = wLength != 0 && declaredEnd <= parentEnd;
    auto nul = fits ? FindNul(data, b.keyOffset, declaredEnd) : std::nullopt;
    const bool wellFormed = nul.has_value();
    if (!wellFormed)
        nul = FindNul(data, b.keyOffset, parentEnd);
    if (!nul)
        return std::nullopt;
    b.limit = wellFormed ? declaredEnd : parentEnd;
    b.childrenEnd = std::min(declaredEnd, parentEnd);
    b.next = wellFormed ? Align4(declaredEnd) : 0;
    b.keyLength = (*nul - b.keyOffset) / 2;
    b.valueOffset = std::min(Align4(*nul + 2), b.limit);
    // Text values count characters, binary values count bytes.
    const std::size_t declared =
        b.type == 1 ? std::size_t{b.valueLength} * 2 : std::size_t{b.valueLength};
    b.valueBytes = std::min(declared, b.limit - b.valueOffset);
    b.childrenOffset = Align4(b.valueOffset + declared);
    return b;
}

bool NameEquals(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (CharLowerW(a[i]) != CharLowerW(b[i]))
            return false;
    }
    return true;
}

bool KeyEquals(Bytes data, const Block& b, std::u16string_view name) {
    if (b.keyLength != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = static_cast<char16_t>(U16At(data, b.keyOffset + 2 * i));
        if (CharLowerW(c) != CharLowerW(name[i]))
            return false;
    }
    return true;
}

// The child of `parent` whose key is `name` (whole name, any case). Each step moves on by at
// least 8 bytes, and a malformed child ends the walk, so the walk always ends.
std::optional<Block> FindChild(Bytes data, const Block& parent, std::u16string_view name) {
    std::size_t at = parent.childrenOffset;
    while (at < parent.childrenEnd) {
        auto child = ParseBlock(data, at, parent.limit);
        if (!child)
            return std::nullopt;
        if (KeyEquals(data, *child, name))
            return child;
        if (child->next == 0)
            return std::nullopt;
        at = child->next;
    }
    return std::nullopt;
}

// The RT_VERSION resource of the file, viewed in the source; none when it has none, it is
// empty, or the file was cut short or could not be read while it was parsed.
std::optional<Bytes> LoadVersionResource(ByteSource& file, const pe::PeImage* image) {
    std::optional<pe::PeImage> parsed;
    if (image == nullptr) {
        parsed = pe::ParsePe(file);
        if (!parsed)
            return std::nullopt;
        image = &*parsed;
    }
    auto data = pe::FindResource(file, *image, kResourceTypeVersion, kVersionResourceId);
    if (!data || data->empty() || file.CutShort())
        return std::nullopt;
    return data;
}

// As the system sizes the buffer: twice the resource plus four bytes, room that its narrow-text
// variant uses; the data itself fills the first part. 0 when that does not fit 32 bits.
std::uint32_t VersionBufferSize(Bytes resource) {
    const std::uint64_t size = std::uint64_t{resource.size()} * 2 + 4;
    return size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size);
}

// Lays the resource out in `buffer` as the system does: as much of the data as fits, zeros after
// it, and the system's mark right after the data when there is room for it.
void LayOut(Bytes resource, std::span<std::byte> buffer) {
    const std::size_t n = std::min(buffer.size(), resource.size());
    if (n > 0)
        std::memcpy(buffer.data(), resource.data(), n);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), std::byte{0});
    constexpr char kMark[] = {'F', 'E', '2', 'X'};
    if (buffer.size() - n >= sizeof kMark)
        std::memcpy(buffer.data() + n, kMark, sizeof kMark);
}

// The file at `path` opened for reading when it is a regular file; null otherwise.
std::unique_ptr<OpenFile> OpenRegular(const std::u16string& path) {
    auto opened = RealFileSystem().Open(ToUtf8(path));
    auto* file = std::get_if<std::unique_ptr<OpenFile>>(&opened);
    if (file == nullptr || !*file || (*file)->Info().kind != EntryKind::Regular)
        return nullptr;
    return std::move(*file);
}

}  // namespace

std::optional<std::vector<std::byte>> ReadVersionData(ByteSource& file, const pe::PeImage* image) {
    auto resource = LoadVersionResource(file, image);
    if (!resource)
        return std::nullopt;
    const std::uint32_t size = VersionBufferSize(*resource);
    if (size == 0)
        return std::nullopt;
    try {
        std::vector<std::byte> buffer(size);
        LayOut(*resource, buffer);
        return buffer;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

VersionFile ReadVersionFile(const std::u16string& path) {
    VersionFile result;
    auto file = OpenRegular(path);
    if (!file)
        return result;
    FileSource source(*file);
    result.image = pe::ParsePe(source);
    if (!result.image || source.CutShort()) {
        result.image.reset();
        return result;
    }
    if (auto data = ReadVersionData(source, &*result.image))
        result.data = std::move(*data);
    return result;
}

std::uint32_t GetFileVersionInfoSizeW(const std::u16string& path, std::uint32_t& handle) {
    handle = 0;
    auto file = OpenRegular(path);
    if (!file)
        return 0;
    FileSource source(*file);
    auto resource = LoadVersionResource(source, nullptr);
    return resource ? VersionBufferSize(*resource) : 0;
}

bool GetFileVersionInfoW(const std::u16string& path, std::uint32_t /*handle*/,
                         std::span<std::byte> buffer) {
    if (buffer.empty())
        return false;
    auto file = OpenRegular(path);
    if (!file)
        return false;
    FileSource source(*file);
    auto resource = LoadVersionResource(source, nullptr);
    if (!resource)
        return false;
    LayOut(*resource, buffer);
    return true;
}

bool VerQueryValueW(std::span<const std::byte> block, std::u16string_view subBlock,
                    std::span<const std::byte>& value, std::uint32_t& length) {
    value = {};
    length = 0;
    // The root's parent is the buffer.
    auto current = ParseBlock(block, 0, block.size());
    if (!current)
        return false;

    std::size_t depth = 0;
    std::size_t pos = 0;
    bool underStrings = false;
    while (pos < subBlock.size()) {
        if (subBlock[pos] == u'\\') {
            ++pos;
            continue;
        }
        std::size_t next = subBlock.find(u'\\', pos);
        if (next == std::u16string_view::npos)
            next = subBlock.size();
        if (++depth > kMaxPathDepth)
            return false;
        const std::u16string_view name = subBlock.substr(pos, next - pos);
        if (depth == 1)
            underStrings = NameEquals(name, u"StringFileInfo");
        current = FindChild(block, *current, name);
        if (!current)
            return false;
        pos = next;
    }
    // A String of a string table is text whatever its type says.
    const bool isString = underStrings && depth == 3;
    if ((current->type == 1 || isString) && current->valueLength > 0) {
        // Callers read text up to its NUL whatever the stored length says (characters or
        // bytes); the view reaches to the end of the block so that the NUL is found there, and
        // never beyond.
        value = block.subspan(current->valueOffset, current->limit - current->valueOffset);
    } else {
        value = block.subspan(current->valueOffset, current->valueBytes);
    }
    length = current->valueLength;
    return true;
}

bool ReadFixedFileInfo(std::span<const std::byte> value, VS_FIXEDFILEINFO& info) {
    if (value.size() < kFixedFileInfoSize)
        return false;
    std::uint32_t* fields[] = {
        &info.dwSignature,     &info.dwStrucVersion,     &info.dwFileVersionMS,
        &info.dwFileVersionLS, &info.dwProductVersionMS, &info.dwProductVersionLS,
        &info.dwFileFlagsMask, &info.dwFileFlags,        &info.dwFileOS,
        &info.dwFileType,      &info.dwFileSubtype,      &info.dwFileDateMS,
        &info.dwFileDateLS};
    std::size_t offset = 0;
    for (std::uint32_t* field : fields) {
        *field = pe::ReadU32(value, offset).value_or(0);
        offset += 4;
    }
    return true;
}

std::u16string TextValue(std::span<const std::byte> value) {
    std::u16string text;
    for (std::size_t at = 0; at + 2 <= value.size(); at += 2) {
        const char16_t c = static_cast<char16_t>(U16At(value, at));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

std::optional<std::uint32_t> FirstTranslation(std::span<const std::byte> value) {
    return pe::ReadU32(value, 0);
}

std::u16string StringTablePath(std::uint32_t translation, std::u16string_view key) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string path = u"\\StringFileInfo\\";
    const std::uint32_t tableName = (translation << 16) | (translation >> 16);  // language first
    for (int shift = 28; shift >= 0; shift -= 4)
        path.push_back(kDigits[(tableName >> shift) & 0xF]);
    path += u'\\';
    path += key;
    return path;
}

}  // namespace tovalis
