// Turning folded byte patterns into one Vectorscan stream database. Shared by the scan engine
// (compiling at run time) and the build's pattern database generator (compiling ahead of time),
// so both produce the very same database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct hs_database;  // Vectorscan's hs_database_t

namespace tovalis {

// How the patterns are matched against the file's bytes.
enum class FoldMode {
    // Fold each chunk with LowerCase1251 and match the patterns as plain literals.
    FoldChunks,
    // Match the raw bytes: each pattern byte stands for every byte whose fold equals it.
    ByteClasses,
};

// The expressions handed to the compiler, one per pattern that can occur (empty patterns and,
// in ByteClasses mode, patterns holding a byte no file byte folds to are left out).
struct PatternExpressions {
    std::vector<std::string> expressions;
    std::vector<unsigned> patternOf;  // expression id -> index into the pattern list
};

PatternExpressions BuildExpressions(const std::vector<std::string>& patterns, FoldMode mode);

// Compiles the expressions as one stream database reporting each expression once (null when
// there are none). Throws std::runtime_error when the compiler refuses them.
hs_database* CompileExpressions(const PatternExpressions& expressions, FoldMode mode);

// A fingerprint of a pattern list (lengths and bytes), to tell a saved database's list apart.
std::uint64_t PatternListHash(const std::vector<std::string>& patterns, FoldMode mode);

}  // namespace tovalis
