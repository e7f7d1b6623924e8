// What a file is by its first bytes and headers: the one judgement that the examination and
// the command line's walk both make.
#pragma once

#include <string_view>

namespace tovalis {

class ByteSource;
namespace pe {
struct PeImage;
}

enum class FileKind {
    Unreadable,  // it could not be opened, or is not a regular file
    Empty,
    Pe32,
    Pe32Plus,
    Msi,        // an OLE compound file, as Windows Installer packages are
    Truncated,  // a program whose headers point past its end, or cut short while read
    Other,
};

std::string_view FileKindName(FileKind kind);

// The kind of the readable regular file behind `source`, given its PE headers as parsed from
// that source (null: none could be parsed). Reads at most the first bytes beyond them.
FileKind JudgeFileKind(ByteSource& source, const pe::PeImage* image);

}  // namespace tovalis
