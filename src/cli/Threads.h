// What must happen once, before files are examined on several threads.
#pragma once

namespace tovalis::cli {

// Loads the trust store in use and lets OpenSSL cache what it derives from each of its
// certificates (extensions, key identifiers), which it would otherwise write into the shared
// certificates while several checks read them. Call after the trust unit has started.
void PrepareSharedState();

}  // namespace tovalis::cli
