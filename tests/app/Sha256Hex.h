// SHA-256 of bytes in lower-case hex, computed the plain way with OpenSSL: what the file facts'
// hashes are compared with.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace tovalis::test {

inline std::string Sha256Hex(std::span<const std::byte> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

}  // namespace tovalis::test
