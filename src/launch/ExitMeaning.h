// What an installer's exit code means: Windows Installer's common codes, NSIS's and (for an
// Inno Setup installer) Inno Setup's own, and NTSTATUS crash codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovalis {

struct ExitMeaning {
    std::string name;             // short identifier, e.g. "success-reboot-required"
    std::string text;             // one sentence, e.g. "Success; a restart is required"
    bool rebootRequired = false;  // 1641 and 3010
};

// The meaning of `exitCode` for an installer with label `installerLabel` (the Installer field's
// text; Inno Setup's codes 1-8 and NSIS's 1-2 apply only to their own builders). None when the
// code has no known meaning.
std::optional<ExitMeaning> MeaningOfExitCode(std::uint32_t exitCode,
                                             std::u16string_view installerLabel);

// The exit codes that count as success unless the user says otherwise.
inline const std::vector<std::uint32_t> kDefaultSuccessCodes = {0, 1641, 3010};

// Parses "0,1641,3010" (decimal, or 0x-prefixed hex for NTSTATUS values); none on a bad list.
std::optional<std::vector<std::uint32_t>> ParseSuccessCodes(std::string_view list);

}  // namespace tovalis
