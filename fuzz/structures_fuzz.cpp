// What a file is beyond the window's fields: the input is a file in an in-memory file system,
// read for its PE facts, version texts, package properties and hashes, and searched for the
// installer builders' structures. Nothing may crash, and what is found must lie in the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "app/Examination.h"
#include "app/FileFacts.h"
#include "fakes/FakeFileSystem.h"
#include "identify/Evidence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovalis;
    test::FakeFileSystem files;
    files.Add("/fake/setup.exe", std::span(data, size));

    Examination exam(files, u"/fake/setup.exe");
    const FileFacts facts = ReadFileFacts(exam);
    if (facts.pe && (facts.kind != FileKind::Pe32 && facts.kind != FileKind::Pe32Plus))
        std::abort();
    const auto sha = FileSha256(exam);
    if (!sha || sha->size() != 64)
        std::abort();
    (void)AuthenticodeSha256(exam);
    if (exam.File() != nullptr) {
        for (const InstallerStructure& s :
             FindInstallerStructures(*exam.File(), size, exam.Image())) {
            if (s.offset >= size || s.kind.empty())
                std::abort();
        }
    }
    return 0;
}
