// Readable texts from certificates for the signer details: names, serial numbers and times.
// Every text is bounded and UTF-8; a field that cannot be read gives an empty text.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <string>

#include "fileinfo/SignerDetails.h"

namespace tovalis::authenticode {

// The common name and organisation of a subject or issuer name.
CertificateName NameParts(const X509_NAME* name);
// The common name, else the whole name in one line (RFC 2253 order); empty for none.
std::string DisplayName(const X509_NAME* name);
// The serial number in upper-case hex ("1000"), a leading '-' when negative.
std::string SerialHex(const X509* certificate);
// "YYYY-MM-DDThh:mm:ssZ"; empty when the time cannot be shown.
std::string IsoTime(std::time_t when);

}  // namespace tovalis::authenticode
