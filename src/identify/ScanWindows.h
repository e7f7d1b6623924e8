// The two read windows of the Identify command: the rules run over the first 10 MiB, and over
// the first 200 MiB of a large file in which the first window found nothing. Nothing past the
// second window is ever read for the scan.
#pragma once

#include <cstdint>

namespace tovalis {

inline constexpr std::uint64_t kFirstWindow = 10485760;    // 10 MiB
inline constexpr std::uint64_t kSecondWindow = 209715200;  // 200 MiB

}  // namespace tovalis
