// Where the trust fixtures are made, and small helpers the trust tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fileinfo/uSimpleTrustCheck.h"

namespace tovalis::test {

// The folder tests/data/trust/make-fixtures.sh writes the signed and damaged files into.
inline const std::filesystem::path kTrustFixtures =
    std::filesystem::path(TOVALIS_BINARY_DIR) / "tests/data/trust";

// The whole file's bytes (none when it cannot be read).
inline std::vector<std::byte> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    if (!chars.empty())
        std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// Midnight UTC of a day.
inline std::time_t Utc(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return timegm(&tm);
}

// Tests over the trust fixtures: the fixture store set, the environment's store out of the way,
// the trust unit started; all put back afterwards.
class TrustFixtureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kTrustFixtures / "stamp"))
            << "trust fixtures were not made (see tests/data/trust/make-fixtures.sh)";
        unsetenv("TOVALIS_TRUST_STORE");
        SetTrustStore((kTrustFixtures / "store.pem").string());
        TrustCheckStartup();
    }
    void TearDown() override {
        TrustCheckShutdown();
        SetTrustStore("");
    }
};

}  // namespace tovalis::test
