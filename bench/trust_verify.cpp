// Verifies one file's Authenticode signature and prints the verdict; bench/trust.sh times it
// against sha256sum over the same file. Usage: trust_verify <file> [trust store]
#include <cstdio>

#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trust_verify <file> [trust store]\n");
        return 2;
    }
    if (argc > 2)
        tovalis::SetTrustStore(argv[2]);
    tovalis::TrustCheckStartup();
    const tovalis::TrustReport report = tovalis::VerifyFileTrust(tovalis::FromUtf8(argv[1]));
    tovalis::TrustCheckShutdown();
    std::printf("%s\n", report.trusted ? "trusted" : report.reason.c_str());
    return report.trusted ? 0 : 1;
}
