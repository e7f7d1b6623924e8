// The whole examination as the command line runs it: the input is a program file in an
// in-memory file system, examined through the window model's start-up sequence; the JSON that
// the command line would print must parse back and name the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "cli/Examine.h"
#include "cli/Format.h"
#include "fakes/FakeFileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovalis;
    test::FakeFileSystem files;
    files.Add("/fake/setup.exe", std::span(data, size));

    const cli::FileReport report = cli::Examine(files, "/fake/setup.exe", false, std::nullopt);
    const std::string text =
        cli::ToJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || parsed.value("file", "") != "setup.exe" ||
        parsed.value("fileSize", "") != std::to_string(size) || !parsed.contains("installer"))
        std::abort();
    // Unreadable or wrongly sized files would have shown an error.
    if (!parsed.value("error", "").empty())
        std::abort();
    return 0;
}
