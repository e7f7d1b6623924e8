// The signature pattern database compiled when the program was built: the bytes of
// hs_serialize_database, written into a generated source by tools/patterndb.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovalis::saved {

extern const unsigned char kSignatureDatabase[];
extern const std::size_t kSignatureDatabaseSize;  // 0 when nothing was saved
// Expression id -> index into SignaturePatterns().
extern const unsigned kSignaturePatternOf[];
extern const std::size_t kSignatureExpressionCount;
// PatternListHash of the list compiled, in ByteClasses mode.
extern const std::uint64_t kSignatureListHash;

}  // namespace tovalis::saved
