#include "identify/SilentKeys.h"

#include "identify/InstallerLabels.h"

namespace tovalis {

const std::vector<SilentKeyRow>& SilentKeyTable() {
    static const std::vector<SilentKeyRow> rows = {
        {std::u16string(label::WindowsMsi), 0, u"/quiet /norestart"},
        {std::u16string(label::WixToolset), 0, u"/quiet /norestart"},
        {std::u16string(label::CreateInstall), 5, u"-silent"},
        {std::u16string(label::PantarayQSetup), 5, u"/SILENT /HIDE"},
        {std::u16string(label::Excelsior), 19, u"/batch /no-postinstall"},
        {std::u16string(label::SoftezaActualInstaller), 0, u"/S"},
        {std::u16string(label::SfxPlindex), 9, u"/s"},
        {std::u16string(label::InnoSetup), 0, u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-"},
        {std::u16string(label::SmartInstallMaker), 0, u"/s /nr /l=Russian"},
        {std::u16string(label::Nsis), 1, u"/S"},
        {std::u16string(label::Wise), 5, u"/s"},
        {std::u16string(label::InstallShield), 4, u"/s /sms"},
        {std::u16string(label::InstallShieldMsi), 4, u"/s /sms /v\"/qn REBOOT=ReallySuppress\""},
        {std::u16string(label::WinZipSfx), 10, std::nullopt},
        {std::u16string(label::ZipSfx), 8, std::nullopt},
        {std::u16string(label::SevenZipSfxTarnovel), 6, u"-y -gm2 -fm0"},
        {std::u16string(label::SevenZipSfxModified), 6, u"-y -gm2 -fm0"},
        {std::u16string(label::SevenZipSfx), 6, std::nullopt},
        {std::u16string(label::CabSfx), 8, std::nullopt},
        {std::u16string(label::UnknownSfx), 8, std::nullopt},
        {std::u16string(label::WinRarSfx), 7, std::nullopt},
        {std::u16string(label::LightAlloy), 11, u"-silent"},
        {std::u16string(label::TarmaInstallMate), 12, u"/q2"},
        {std::u16string(label::TarmaQuickInstall), 13, u"/q2"},
        {std::u16string(label::TarmaInstaller), 14, u"/q2"},
        {std::u16string(label::Install4j), 15, u"-q"},
        {std::u16string(label::SpoonInstaller), 16, u"--silent"},
        {std::u16string(label::SetupFactory), 18, u"/S /NOINIT /W"},
        {std::u16string(label::MailRuAgent), 17, u"-installsilent -nolaunch"},
        {std::u16string(label::MicrosoftBoxStub), 0, std::nullopt},
    };
    return rows;
}

const SilentKeyRow* FindSilentKey(std::u16string_view label) {
    for (const SilentKeyRow& row : SilentKeyTable()) {
        if (row.label == label)
            return &row;
    }
    return nullptr;
}

}  // namespace tovalis
