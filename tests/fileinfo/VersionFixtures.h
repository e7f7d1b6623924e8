// The table of version-resource fixtures: well-formed files, one broken field each, and files
// that are no PE at all. Shared by the behaviour tests and the comparison with the system's
// own version-information calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PeBuilder.h"

namespace tovalis::test {

struct VersionFixture {
    std::string name;  // also the file name, without extension
    std::string extension = ".exe";
    std::optional<ByteVector> bytes;  // none: the file does not exist
    bool hasVersionData = true;       // a positive size is expected
    // What constructing the version resource class raises; empty when it loads.
    std::u16string verInfoError;
    // Strings of the first translation as the record reader must read them (key as the reader
    // asks for it); keys not listed are expected empty.
    std::map<std::u16string, std::u16string> strings;
    // Extra sub-blocks to compare with the system's answers.
    std::vector<std::u16string> queries;
    // Why our answer may differ from the system's on this fixture; empty when it must agree.
    std::string knownDifference;
};

std::vector<VersionFixture> VersionFixtures();

// The twelve keys in the order and spelling the record reader asks for them.
const std::vector<std::u16string>& RecordKeys();

}  // namespace tovalis::test
