#include "identify/SilentKeys.h"

#include "identify/SignatureRules.h"

namespace tovalis {

const std::vector<SilentKeyRow>& SilentKeyTable() {
    static const std::vector<SilentKeyRow> rows = {
        {u"Windows MSI", 0, u"/quiet /norestart"},
        {u"WiX Toolset", 0, u"/quiet /norestart"},
        {u"Novostrim CreateInstall", 5, u"-silent"},
        {u"Pantaray QSetup", 5, u"/SILENT /HIDE"},
        {u"Excelsior Installer", 19, u"/batch /no-postinstall"},
        {u"Softeza Actual Installer", 0, u"/S"},
        {u"SFX-Plindex", 9, u"/s"},
        {u"Inno Setup", 0, u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-"},
        {u"Smart Install Maker", 0, u"/s /nr /l=Russian"},
        {u"NSIS", 1, u"/S"},
        {u"Wise", 5, u"/s"},
        {u"InstallShield", 4, u"/s /sms"},
        {u"InstallShield + MSI", 4, u"/s /sms /v\"/qn REBOOT=ReallySuppress\""},
        {u"WinZip SFX-\u0430rchive", 10, std::nullopt},
        {u"Zip SFX-\u0430rchive", 8, std::nullopt},
        {u"7z SFX-\u0430rchive (Tarnovel)", 6, u"-y -gm2 -fm0"},
        {u"7z SFX-\u0430rchive; " + std::u16string(SfxHomePage), 6, u"-y -gm2 -fm0"},
        {u"7z SFX-\u0430rchive", 6, std::nullopt},
        {u"CAB SFX-\u0430rchive", 8, std::nullopt},
        {u"Unknown SFX-\u0430rchive", 8, std::nullopt},
        {u"WinRAR SFX-\u0430rchive", 7, std::nullopt},
        {u"Light Alloy Install System", 11, u"-silent"},
        {u"Tarma InstallMate", 12, u"/q2"},
        {u"Tarma QuickInstall", 13, u"/q2"},
        {u"Tarma Installer", 14, u"/q2"},
        {u"Install4j", 15, u"-q"},
        {u"Spoon Installer", 16, u"--silent"},
        {u"Setup Factory", 18, u"/S /NOINIT /W"},
        {u"Mail.Ru Agent Installer", 17, u"-installsilent -nolaunch"},
        {u"Microsoft Box Stub", 0, std::nullopt},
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
