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
    }
    return "malformed";
}

}  // namespace tovalis::authenticode
