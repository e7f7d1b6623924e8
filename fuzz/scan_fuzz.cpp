// Differential fuzzing of the signature scan: the input (after an 8-byte header that steers the
// run) is fed to a scan record in pieces of sizes drawn from the header, with bytes re-sent and
// pieces past a gap; then read by the record's own two-thread scan over an in-memory file.
// Every signature pattern's answer at several window ends must equal a plain search of the
// folded bytes (PatternOccursIn over the folded prefix).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "identify/Scanner.h"
#include "identify/SignatureRules.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

using namespace tovalis;

// Bytes in memory handed out in reads of at most `maxRead` bytes (short reads).
class ShortReadFile final : public OpenFile {
  public:
    ShortReadFile(std::span<const std::byte> bytes, std::size_t maxRead)
        : m_bytes(bytes), m_maxRead(maxRead) {}
    EntryInfo Info() const override {
        return {EntryKind::Regular, static_cast<std::int64_t>(m_bytes.size())};
    }
    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset >= m_bytes.size())
            return 0;
        const std::size_t n =
            std::min({out.size(), m_bytes.size() - static_cast<std::size_t>(offset), m_maxRead});
        std::memcpy(out.data(), m_bytes.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }

  private:
    std::span<const std::byte> m_bytes;
    std::size_t m_maxRead;
};

struct Rng {
    std::uint64_t state;
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "scan_fuzz: %s\n", what);
        std::abort();
    }
}

// The reference: per pattern, the end of its first occurrence in the folded bytes (a pattern
// has one length, so the first to start is the first to end), or none.
std::vector<std::size_t> FirstEnds(const std::string& folded) {
    constexpr std::size_t kNone = ~std::size_t{0};
    std::vector<std::size_t> ends;
    for (const std::string& p : SignaturePatterns()) {
        if (p.empty() || p.size() > folded.size()) {
            ends.push_back(kNone);
            continue;
        }
        const std::size_t at = folded.find(p);
        ends.push_back(at == std::string::npos ? kNone : at + p.size());
    }
    return ends;
}

void ExpectAgreement(const ScanRecord& record, const std::vector<std::size_t>& firstEnds,
                     std::initializer_list<std::size_t> windowEnds, const char* what) {
    for (std::size_t end : windowEnds)
        for (std::size_t i = 0; i < firstEnds.size(); ++i)
            Check(record.OccursWithin(i, end) == (firstEnds[i] <= end), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    std::uint64_t header = 0;
    std::memcpy(&header, data, 8);
    const auto content = std::as_bytes(std::span<const std::uint8_t>(data + 8, size - 8));
    const std::string folded = LowerCase1251(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    const std::size_t length = content.size();
    Rng rng{header | 1};
    const std::size_t maxPiece = 1 + (header & 0xFFF);
    const std::size_t cut = length ? rng.Next() % (length + 1) : 0;
    const std::vector<std::size_t> firstEnds = FirstEnds(folded);
    // The reference itself against the plain matcher over a folded prefix (a short one: the
    // plain matcher is instrumented and slow).
    const auto& patterns = SignaturePatterns();
    const std::size_t shortCut = std::min<std::size_t>(cut, 8192);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        Check(PatternOccursIn(std::span<const char>(folded.data(), shortCut), patterns[i]) ==
                  (firstEnds[i] <= shortCut),
              "reference");

    // Pieces of random sizes; now and then bytes already scanned come again, or a piece
    // after a gap that must be ignored.
    ScanRecord record(PatternDatabase::Signatures(), ScanRecord::kNoLimit);
    std::size_t next = 0;
    while (next < length) {
        const std::uint64_t r = rng.Next();
        std::size_t from = next;
        if (r % 7 == 0)
            from -= std::min<std::size_t>(next, (r >> 8) % 64);
        const std::size_t n = std::min<std::size_t>(1 + (r >> 16) % maxPiece, length - from);
        if (r % 11 == 0 && next + 1 < length)
            record.Consume(next + 1, content.subspan(next + 1));  // a gap: ignored
        record.Consume(from, content.subspan(from, n));
        next = std::max(next, from + n);
        Check(record.Scanned() == next, "Scanned() after Consume");
    }
    ExpectAgreement(record, firstEnds, {length, length / 2, cut}, "pieces");

    // A record with a limit stops there.
    ScanRecord limited(PatternDatabase::Signatures(), cut);
    limited.Consume(0, content);
    Check(limited.Scanned() == cut, "limit");
    ExpectAgreement(limited, firstEnds, {cut, cut / 2}, "limited");

    // The record's own scan over the file, split over two threads, after a prefix fed by pieces.
    ShortReadFile file(content, 1 + (header >> 12) % 70000);
    ScanRecord split(PatternDatabase::Signatures(), ScanRecord::kNoLimit);
    const std::size_t prefix = (header >> 32) % (length + 1) / 2;
    split.Consume(0, content.first(prefix));
    ScanRecord::ScanOptions options;
    options.chunkSize = 1 + (header >> 40) % 5000;
    options.splitThreshold = (header >> 56) % 4 == 0 ? 1 : 4096;
    options.processors = 2;
    const PassResult first = split.ScanTo(file, cut, options);
    Check(first.error == 0 && first.end == std::max(prefix, cut), "split scan to the cut");
    ExpectAgreement(split, firstEnds, {std::max(prefix, cut), prefix}, "split, first range");
    const PassResult rest = split.ScanTo(file, length, options);
    Check(rest.error == 0 && rest.end == length && split.Scanned() == length, "split scan rest");
    ExpectAgreement(split, firstEnds, {length, length / 2, cut}, "split, whole");
    return 0;
}
