// What a run did to a prefix's registry: the machine's (system.reg, HKLM) and the user's
// (user.reg, HKCU) keys read before and after it, compared into the footprint's registry parts
// (commands, PATH, associations, protocols, services, programs started at logon, the new keys
// and values) and, after an uninstall, into what the install made that is still there. The keys
// and values Wine itself changes on every run of any program are left out when the files are
// read (see kWineChurn in RegistryFootprint.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "sandbox/Footprint.h"
#include "sandbox/WineRegistry.h"

namespace tovalis {

struct RegistrySnapshot {
    WineRegistry machine;    // system.reg: HKLM
    WineRegistry user;       // user.reg: HKCU
    bool read = false;       // both files could be read
    std::string incomplete;  // what could not be read or what a bound left out; empty: nothing
};

// The bytes of keys and values a snapshot holds, both files together.
inline constexpr std::uint64_t kMaxSnapshotBytes = 256ull << 20;

// Reads system.reg and user.reg of the prefix folder `prefix`: streamed, never through a link,
// regular files only, keeping every key outside Wine's own churn with its values, at most
// `maxKept` bytes of them.
RegistrySnapshot ReadRegistrySnapshot(const std::string& prefix,
                                      std::uint64_t maxKept = kMaxSnapshotBytes);

// Adds to `footprint` what the run changed between `before` and `after`: App Paths entries,
// PATH changes, file associations, URL protocols, services, Run and RunOnce values, the topmost
// new keys and the values added to keys that were there. Key paths are "HKLM\" or "HKCU\" and
// the path as the file names it; a value is "key\name", the default value "key\(Default)".
void AddRegistryFootprint(const RegistrySnapshot& before, const RegistrySnapshot& after,
                          Footprint& footprint);

// Adds to `leftovers` what the install made (`installed` against `before`: the topmost new keys,
// the values added to keys that were there) that is still there after the uninstall.
void AddRegistryLeftovers(const RegistrySnapshot& before, const RegistrySnapshot& installed,
                          const RegistrySnapshot& uninstalled, Leftovers& leftovers);

}  // namespace tovalis
