// Which command uninstalls what a sandboxed install registered, silently: the Uninstall entry's
// QuietUninstallString, a package's product through msiexec, or the UninstallString with the
// switches the installer's builder documents for a silent uninstall.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sandbox/Sandbox.h"
#include "sandbox/WineRegistry.h"

namespace tovalis {

// A builder's documented silent-uninstall switches, by the installer's label.
struct UninstallSwitchRow {
    std::u16string_view label;
    std::u16string_view switches;
};
extern const std::vector<UninstallSwitchRow> kUninstallSwitches;

// The uninstall options for an installer with `installerLabel` (the Installer field's text):
// its builder's switches, none when the builder documents none.
UninstallOptions UninstallOptionsFor(std::u16string_view installerLabel);

// The command to run and why; `commandLine` is empty when the entry gives none (`why` says so).
struct UninstallCommand {
    std::string commandLine;  // a Windows command line
    std::string why;
};

// The product code when `entry` is a package's product (its key is a product code and it says
// it is Windows Installer's, or its UninstallString is msiexec's); empty otherwise.
std::string ProductCodeOf(const UninstallEntry& entry);

UninstallCommand ChooseUninstallCommand(const UninstallEntry& entry,
                                        const UninstallOptions& options);

}  // namespace tovalis
