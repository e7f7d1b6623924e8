// The installer labels: the texts the signature rules write into the Installer field, and the
// one the Identify command writes for a Windows Installer package. The signature rules, the
// silent key table and the product rules all name labels from this list, so a label can only
// be spelt one way.
#pragma once

#include <array>
#include <string_view>

namespace tovalis {

// Home page of the modified 7z self-extractor module: a pattern, part of a label, and a key row.
inline constexpr std::u16string_view SfxHomePage = u"http://7zsfx.info";

namespace label {

inline constexpr std::u16string_view WindowsMsi = u"Windows MSI";
inline constexpr std::u16string_view Unknown = u"Unknown";
inline constexpr std::u16string_view SfxPlindex = u"SFX-Plindex";
inline constexpr std::u16string_view Nsis = u"NSIS";
inline constexpr std::u16string_view InnoSetup = u"Inno Setup";
inline constexpr std::u16string_view InstallShieldMsi = u"InstallShield + MSI";
inline constexpr std::u16string_view InstallShield = u"InstallShield";
inline constexpr std::u16string_view Wise = u"Wise";
inline constexpr std::u16string_view Install4j = u"Install4j";
inline constexpr std::u16string_view SmartInstallMaker = u"Smart Install Maker";
inline constexpr std::u16string_view TarmaInstallMate = u"Tarma InstallMate";
inline constexpr std::u16string_view TarmaQuickInstall = u"Tarma QuickInstall";
inline constexpr std::u16string_view TarmaInstaller = u"Tarma Installer";
inline constexpr std::u16string_view SpoonInstaller = u"Spoon Installer";
inline constexpr std::u16string_view SetupFactory = u"Setup Factory";
inline constexpr std::u16string_view MailRuAgent = u"Mail.Ru Agent Installer";
inline constexpr std::u16string_view WixToolset = u"WiX Toolset";
inline constexpr std::u16string_view Excelsior = u"Excelsior Installer";
inline constexpr std::u16string_view MicrosoftBoxStub = u"Microsoft Box Stub";
inline constexpr std::u16string_view PantarayQSetup = u"Pantaray QSetup";
inline constexpr std::u16string_view SoftezaActualInstaller = u"Softeza Actual Installer";
inline constexpr std::u16string_view LightAlloy = u"Light Alloy Install System";
inline constexpr std::u16string_view CreateInstall = u"Novostrim CreateInstall";
inline constexpr std::u16string_view UpxPacked = u"UPX Packed executable";
// The self-extracting archives spell "archive" with the Cyrillic small letter a (U+0430).
inline constexpr std::u16string_view WinRarSfx = u"WinRAR SFX-\u0430rchive";
inline constexpr std::u16string_view WinZipSfx = u"WinZip SFX-\u0430rchive";
inline constexpr std::u16string_view ZipSfx = u"Zip SFX-\u0430rchive";
inline constexpr std::u16string_view SevenZipSfx = u"7z SFX-\u0430rchive";
inline constexpr std::u16string_view SevenZipSfxTarnovel = u"7z SFX-\u0430rchive (Tarnovel)";
inline constexpr std::u16string_view SevenZipSfxModified =
    u"7z SFX-\u0430rchive; http://7zsfx.info";
inline constexpr std::u16string_view CabSfx = u"CAB SFX-\u0430rchive";
inline constexpr std::u16string_view UnknownSfx = u"Unknown SFX-\u0430rchive";

}  // namespace label

// The modified module's label is the 7z label, "; " and the home page.
static_assert(label::SevenZipSfxModified.substr(0, label::SevenZipSfx.size()) ==
                  label::SevenZipSfx &&
              label::SevenZipSfxModified.substr(label::SevenZipSfx.size(), 2) == u"; " &&
              label::SevenZipSfxModified.substr(label::SevenZipSfx.size() + 2) == SfxHomePage);

// Every label the Identify command can leave in the Installer field after a pass.
inline constexpr std::array<std::u16string_view, 32> kInstallerLabels = {
    label::WindowsMsi,
    label::Unknown,
    label::SfxPlindex,
    label::Nsis,
    label::InnoSetup,
    label::InstallShieldMsi,
    label::InstallShield,
    label::Wise,
    label::Install4j,
    label::SmartInstallMaker,
    label::TarmaInstallMate,
    label::TarmaQuickInstall,
    label::TarmaInstaller,
    label::SpoonInstaller,
    label::SetupFactory,
    label::MailRuAgent,
    label::WixToolset,
    label::Excelsior,
    label::MicrosoftBoxStub,
    label::PantarayQSetup,
    label::SoftezaActualInstaller,
    label::LightAlloy,
    label::CreateInstall,
    label::UpxPacked,
    label::WinRarSfx,
    label::WinZipSfx,
    label::ZipSfx,
    label::SevenZipSfx,
    label::SevenZipSfxTarnovel,
    label::SevenZipSfxModified,
    label::CabSfx,
    label::UnknownSfx,
};

// A label and its ASCII identifier, for scripts that match on what the label names.
struct InstallerLabelId {
    std::u16string_view label;
    std::string_view id;
};

inline constexpr std::array<InstallerLabelId, kInstallerLabels.size()> kInstallerIds = {{
    {label::WindowsMsi, "windows-msi"},
    {label::Unknown, "unknown"},
    {label::SfxPlindex, "sfx-plindex"},
    {label::Nsis, "nsis"},
    {label::InnoSetup, "inno-setup"},
    {label::InstallShieldMsi, "installshield-msi"},
    {label::InstallShield, "installshield"},
    {label::Wise, "wise"},
    {label::Install4j, "install4j"},
    {label::SmartInstallMaker, "smart-install-maker"},
    {label::TarmaInstallMate, "tarma-installmate"},
    {label::TarmaQuickInstall, "tarma-quickinstall"},
    {label::TarmaInstaller, "tarma-installer"},
    {label::SpoonInstaller, "spoon-installer"},
    {label::SetupFactory, "setup-factory"},
    {label::MailRuAgent, "mailru-agent"},
    {label::WixToolset, "wix-toolset"},
    {label::Excelsior, "excelsior-installer"},
    {label::MicrosoftBoxStub, "microsoft-box-stub"},
    {label::PantarayQSetup, "pantaray-qsetup"},
    {label::SoftezaActualInstaller, "softeza-actual-installer"},
    {label::LightAlloy, "light-alloy"},
    {label::CreateInstall, "createinstall"},
    {label::UpxPacked, "upx"},
    {label::WinRarSfx, "winrar-sfx"},
    {label::WinZipSfx, "winzip-sfx"},
    {label::ZipSfx, "zip-sfx"},
    {label::SevenZipSfx, "7z-sfx"},
    {label::SevenZipSfxTarnovel, "7z-sfx-tarnovel"},
    {label::SevenZipSfxModified, "7z-sfx-modified"},
    {label::CabSfx, "cab-sfx"},
    {label::UnknownSfx, "unknown-sfx"},
}};

// The ASCII identifier of an installer label ("nsis", "inno-setup", "7z-sfx", ...); empty for
// a text that is no label.
constexpr std::string_view InstallerId(std::u16string_view label) {
    for (const InstallerLabelId& entry : kInstallerIds)
        if (entry.label == label)
            return entry.id;
    return {};
}

}  // namespace tovalis
