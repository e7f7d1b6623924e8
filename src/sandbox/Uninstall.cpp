/*
 * Picks a silent uninstall command for a registered Uninstall entry. UninstallOptionsFor turns an
 * installer label into its builder's silent switches through kUninstallSwitches.
 * ChooseUninstallCommand then tries, in order, the entry's QuietUninstallString, an msiexec
 * removal when ProductCodeOf finds a product code, and the UninstallString with those switches
 * added. Each command comes with a reason.
 */
#include "sandbox/Uninstall.h"

#include "identify/InstallerLabels.h"
#include "platform/Text.h"

namespace tovalis {

const std::vector<UninstallSwitchRow> kUninstallSwitches = {
    {label::Nsis, u"/S"},
    {label::InnoSetup, u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"},
    // A bundle's UninstallString already says /uninstall.
    {label::WixToolset, u"/quiet"},
};

UninstallOptions UninstallOptionsFor(std::u16string_view installerLabel) {
    UninstallOptions options;
    // Every row is checked, so a label listed twice would take the later row. An unknown label
    // leaves both fields empty, which ChooseUninstallCommand reads as no known switch.
    for (const auto& row : kUninstallSwitches) {
        if (row.label == installerLabel) {
            options.builderSwitch = std::u16string(row.switches);
            options.builder = ToUtf8(row.label);
        }
    }
    return options;
}

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `text` is a GUID in braces: {8-4-4-4-12 hex digits}.
bool IsGuid(std::string_view text) {
    // 38 characters are two braces, 32 hex digits and four dashes at offsets 9, 14, 19 and 24. The
    // size check comes first, so front() and back() are never called on empty text.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !IsHex(text[i]))
            return false;
    }
    return true;
}

bool MentionsMsiexec(std::string_view command) {
    const std::string lower = AsciiLower(command);
    return lower.find("msiexec") != std::string::npos;
}

}  // namespace

std::string ProductCodeOf(const UninstallEntry& entry) {
    const std::string_view key = entry.key;
    // The candidate code is the key's last backslash-separated segment; a key without a backslash
    // is taken whole.
    const std::size_t slash = key.rfind('\\');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    if (!IsGuid(name))
        return {};
    // A GUID-named key alone is not enough: the entry must be flagged as Windows Installer's, or
    // its UninstallString must contain "msiexec" in any case.
    if (!entry.windowsInstaller && !MentionsMsiexec(entry.uninstallString))
        return {};
    return std::string(name);
}

UninstallCommand ChooseUninstallCommand(const UninstallEntry& entry,
                                        const UninstallOptions& options) {
    if (!entry.quietUninstallString.empty())
        return {entry.quietUninstallString, "the entry's QuietUninstallString"};
    if (const std::string code = ProductCodeOf(entry); !code.empty())
        return {"msiexec /x " + code + " /qn",
                "a Windows Installer product: msiexec /x with its product code and /qn"};
    if (entry.uninstallString.empty())
        return {{}, "the entry has neither a QuietUninstallString nor an UninstallString"};
    if (options.builderSwitch.empty())
        return {entry.uninstallString,
                "the entry's UninstallString as it is: no silent switch is known for its builder"};
    // The switches follow after one space; for example, an Nsis entry's UninstallString gains "
    // /S".
    return {entry.uninstallString + " " + ToUtf8(options.builderSwitch),
            "the entry's UninstallString with " + options.builder + "'s silent switch " +
                ToUtf8(options.builderSwitch)};
}

}  // namespace tovalis
