// The trust check: is the file's embedded Authenticode signature valid and chained to a trusted
// root. Every failure answers false.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fileinfo/SignerDetails.h"
#include "platform/Clock.h"

namespace tovalis {

class ByteSource;
class ChunkSink;
class OpenFile;
namespace pe {
struct PeImage;
}
namespace authenticode {
struct SharedImageDigest;
}

struct TrustReport {
    TrustReport() = default;
    TrustReport(bool isTrusted, std::string why, std::optional<SignerDetails> details = {})
        : trusted(isTrusted), reason(std::move(why)), signer(std::move(details)) {}

    bool trusted = false;
    // Empty when trusted; otherwise one word: "unsigned", "bad-digest", "untrusted-root",
    // "expired", "bad-signature", "malformed", "wrong-purpose", "wrong-key-usage", "revoked" (or
    // "missing" for a path that names no file). authenticode::ReasonSentence (Verdict.h) says
    // what each means.
    std::string reason;
    // Who signed and how, whenever the signature could be read, also when it is not trusted;
    // none for "unsigned", "malformed" and "missing".
    std::optional<SignerDetails> signer;
};

// Unit start-up and shutdown (load and free the verification library state).
void TrustCheckStartup();
void TrustCheckShutdown();

// The trust store: a CA bundle file or a directory of hashed certificates. Empty: the value of
// the TOVALIS_TRUST_STORE environment variable, else the system's CA bundle. The store is loaded
// once, when the first signed file needs it, and again only when this choice names another path.
void SetTrustStore(const std::string& fileOrDirectory);
// The path of the trust store the next check uses, as chosen above.
std::string TrustStoreInUse();

// Why the store at `fileOrDirectory` cannot be used: "does not exist", "cannot be read (...)",
// "holds no certificate", "is neither a file nor a directory"; none when it can.
std::optional<std::string> TrustStoreProblem(const std::string& fileOrDirectory);
// The same for the store the check uses when the setting or TOVALIS_TRUST_STORE names it, as a
// message for the user; none when it can be used, and when the system's bundle is in use (its
// absence is no mistake of the user's: the check then answers "untrusted-root").
std::optional<std::string> TrustStoreProblem();

// The certificate revocation lists (CRL files, PEM or DER) the chains of signers and time stamps
// are checked against: a certificate listed in one of them is revoked. Empty: the files that the
// TOVALIS_CRL environment variable names (separated by ':'), else none. Only these lists are
// used: no list is fetched, OCSP is not asked, and a certificate whose issuer has no list among
// them is not checked. A list that cannot be loaded when a check needs it makes every signature
// untrusted ("untrusted-root"). Loaded once, with the trust store, and again when the choice
// changes.
void SetRevocationLists(const std::vector<std::string>& files);
// The lists the next check uses, as chosen above.
std::vector<std::string> RevocationListsInUse();
// Why `file` cannot be used as a revocation list: "does not exist", "cannot be read (...)",
// "holds no revocation list", "is not a regular file"; none when it can.
std::optional<std::string> RevocationListProblem(const std::string& file);
// The same for the lists in use (the setting or TOVALIS_CRL), as a message for the user about
// the first that cannot be used; none when all can.
std::optional<std::string> RevocationListProblem();

// Opens the file (the system's file system) and checks it; "missing" when the path names no
// readable regular file.
bool IsFileTrusted(const std::u16string& fileName);
TrustReport VerifyFileTrust(const std::u16string& fileName);

// The check of an examination's open file. `source` reads the headers and the certificate table
// from `file` with bounded reads; `image` is the PE headers when the examination parsed them
// (null: parsed from `source`). When the image hash is computed, one read pass over `file`
// feeds both it and `alongside` (when not null) every byte [0, size), the two on two threads;
// `alongside` gets nothing when the check ends before the hash is needed. A file cut short or
// failing a read answers "malformed", as does an exception from `alongside`. `clock` gives the
// time certificates are judged at when no time stamp fixes it.
TrustReport VerifyOpenFileTrust(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                                ChunkSink* alongside, Clock& clock = SystemClock());
// The same, sharing the image's SHA-256 with the caller (authenticode::SharedImageDigest): the
// check's own digest when it makes one, else `shared.imageSink` fed with `alongside`.
TrustReport VerifyOpenFileTrust(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                                ChunkSink* alongside, authenticode::SharedImageDigest& shared,
                                Clock& clock = SystemClock());

}  // namespace tovalis
