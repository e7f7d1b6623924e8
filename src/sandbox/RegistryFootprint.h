#pragma once
#include <string>
#include "sandbox/Footprint.h"
#include "sandbox/WineRegistry.h"
namespace tovalis {
struct RegistrySnapshot {
    WineRegistry machine;
    WineRegistry user;
    bool read = false;
    std::string incomplete;
};
RegistrySnapshot ReadRegistrySnapshot(const std::string& prefix);
void AddRegistryFootprint(const RegistrySnapshot& before, const RegistrySnapshot& after,
                          Footprint& footprint);
void AddRegistryLeftovers(const RegistrySnapshot& before, const RegistrySnapshot& installed,
                          const RegistrySnapshot& uninstalled, Leftovers& leftovers);
}  // namespace tovalis
