#include "fileinfo/Verdict.h"

namespace tovalis::authenticode {

std::string_view VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Trusted:
            return "";
        case Verdict::Unsigned:
            return "unsigned";
        case Verdict::BadDigest:
            return "bad-digest";
        case Verdict::UntrustedRoot:
            return "untrusted-root";
        case Verdict::Expired:
            return "expired";
        case Verdict::BadSignature:
            return "bad-signature";
        case Verdict::Malformed:
            return "malformed";
        case Verdict::WrongPurpose:
            return "wrong-purpose";
        case Verdict::WrongKeyUsage:
            return "wrong-key-usage";
        case Verdict::Revoked:
            return "revoked";
    }
    return "malformed";
}

std::string_view ReasonSentence(std::string_view word) {
    struct Sentence {
        std::string_view word;
        std::string_view text;
    };
    static constexpr Sentence kSentences[] = {
        {"unsigned", "The file is not signed."},
        {"bad-digest", "The file was changed after it was signed."},
        {"untrusted-root", "The signature does not lead to a trusted root."},
        {"expired", "A certificate had expired or was not yet valid at the signing time."},
        {"bad-signature", "The signature does not verify."},
        {"malformed", "The signature cannot be read."},
        {"wrong-purpose", "The signer's certificate is not for code signing."},
        {"wrong-key-usage", "The signer's certificate may not be used to verify signatures."},
        {"revoked", "A certificate of the signature was revoked."},
        {"missing", "The file cannot be read."},
    };
    for (const Sentence& s : kSentences) {
        if (s.word == word)
            return s.text;
    }
    return {};
}

}  // namespace tovalis::authenticode
