#include "sandbox/RegistryFootprint.h"
namespace tovalis {
RegistrySnapshot ReadRegistrySnapshot(const std::string&) {
    return {};
}
void AddRegistryFootprint(const RegistrySnapshot&, const RegistrySnapshot&, Footprint&) {}
void AddRegistryLeftovers(const RegistrySnapshot&, const RegistrySnapshot&, const RegistrySnapshot&,
                          Leftovers&) {}
}  // namespace tovalis
