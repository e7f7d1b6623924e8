#include "identify/PatternCompile.h"

#include <hs/hs.h>

#include <cstdio>
#include <stdexcept>

#include "platform/Text.h"

namespace tovalis {

namespace {

// A regular expression that matches the raw bytes whose fold is `pattern`: each byte becomes
// the class of all bytes that fold to it. Empty when some byte is no fold of any byte.
std::string ByteClassExpression(const std::string& pattern) {
    std::string expr;
    char hex[8];
    for (unsigned char p : pattern) {
        std::string members;
        int count = 0;
        for (int b = 0; b < 256; ++b) {
            if (LowerCase1251(static_cast<std::uint8_t>(b)) != p)
                continue;
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            members += hex;
            ++count;
        }
        if (count == 0)
            return {};
        expr += count == 1 ? members : "[" + members + "]";
    }
    return expr;
}

}  // namespace

PatternExpressions BuildExpressions(const std::vector<std::string>& patterns, FoldMode mode) {
    PatternExpressions out;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string& p = patterns[i];
        if (p.empty())
            continue;  // an empty pattern is never searched for
        std::string expr = mode == FoldMode::ByteClasses ? ByteClassExpression(p) : p;
        if (expr.empty())
            continue;  // no file byte folds to one of its bytes: it never occurs
        out.expressions.push_back(std::move(expr));
        out.patternOf.push_back(static_cast<unsigned>(i));
    }
    return out;
}

hs_database* CompileExpressions(const PatternExpressions& expressions, FoldMode mode) {
    const auto& exprs = expressions.expressions;
    if (exprs.empty())
        return nullptr;
    std::vector<const char*> ptrs;
    std::vector<std::size_t> lens;
    std::vector<unsigned> flags(exprs.size(), HS_FLAG_SINGLEMATCH);
    std::vector<unsigned> ids;
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        ptrs.push_back(exprs[i].c_str());
        lens.push_back(exprs[i].size());
        ids.push_back(static_cast<unsigned>(i));
    }
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    const hs_error_t rc =
        mode == FoldMode::ByteClasses
            ? hs_compile_multi(ptrs.data(), flags.data(), ids.data(),
                               static_cast<unsigned>(exprs.size()), HS_MODE_STREAM, nullptr, &db,
                               &error)
            : hs_compile_lit_multi(ptrs.data(), flags.data(), ids.data(), lens.data(),
                                   static_cast<unsigned>(exprs.size()), HS_MODE_STREAM, nullptr,
                                   &db, &error);
    if (rc != HS_SUCCESS) {
        std::string what = error && error->message ? error->message : "pattern compile failed";
        if (error)
            hs_free_compile_error(error);
        throw std::runtime_error("pattern database: " + what);
    }
    return db;
}

std::uint64_t PatternListHash(const std::vector<std::string>& patterns, FoldMode mode) {
    // FNV-1a over the mode, then each pattern's length and bytes.
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    add(static_cast<unsigned char>(mode));
    for (const std::string& p : patterns) {
        for (int shift = 0; shift < 64; shift += 8)
            add(static_cast<unsigned char>(static_cast<std::uint64_t>(p.size()) >> shift));
        for (unsigned char c : p)
            add(c);
    }
    return h;
}

}  // namespace tovalis
