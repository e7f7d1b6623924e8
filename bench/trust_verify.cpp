// Verifies one file's Authenticode signature and prints the verdict; bench/trust.sh times it
// against openssl dgst -sha256 over the same file.
// Usage: trust_verify [--alongside] <file> [trust store]
// --alongside opens the file itself and checks it as an examination does, with a second consumer
// (a cheap sum of the bytes, standing in for the signature scan) fed from the digest's read pass.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/ReadPass.h"
#include "platform/Text.h"

namespace {

class SumSink final : public tovalis::ChunkSink {
  public:
    void Consume(std::uint64_t, std::span<const std::byte> bytes) override {
        for (std::byte b : bytes)
            m_sum += static_cast<std::uint8_t>(b);
        m_bytes += bytes.size();
    }
    std::uint64_t Bytes() const { return m_bytes; }

  private:
    std::uint64_t m_sum = 0;
    std::uint64_t m_bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool alongside = argc > 1 && std::strcmp(argv[1], "--alongside") == 0;
    if (alongside)
        ++first;
    if (argc - first < 1) {
        std::fprintf(stderr, "usage: trust_verify [--alongside] <file> [trust store]\n");
        return 2;
    }
    if (argc - first > 1)
        tovalis::SetTrustStore(argv[first + 1]);
    tovalis::TrustCheckStartup();
    tovalis::TrustReport report;
    if (alongside) {
        auto opened = tovalis::RealFileSystem().Open(argv[first]);
        auto* file = std::get_if<std::unique_ptr<tovalis::OpenFile>>(&opened);
        if (file == nullptr) {
            std::fprintf(stderr, "trust_verify: cannot open %s\n", argv[first]);
            return 2;
        }
        tovalis::FileSource source(**file);
        SumSink sum;
        report = tovalis::VerifyOpenFileTrust(**file, source, nullptr, &sum);
        std::fprintf(stderr, "alongside: %llu bytes\n",
                     static_cast<unsigned long long>(sum.Bytes()));
    } else {
        report = tovalis::VerifyFileTrust(tovalis::FromUtf8(argv[first]));
    }
    tovalis::TrustCheckShutdown();
    std::printf("%s\n", report.trusted ? "trusted" : report.reason.c_str());
    return report.trusted ? 0 : 1;
}
