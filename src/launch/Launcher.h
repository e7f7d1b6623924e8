// Command builder and process runner: starts a file by its extension (through Wine on Linux)
// and waits for its exit code while the window keeps pumping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovalis {

// What the runner needs from the front end.
class LaunchHost {
public:
    virtual ~LaunchHost() = default;
    // Process pending window events.
    virtual void ProcessMessages() = 0;
    // The desktop's open action for a document; true when it was accepted.
    virtual bool ShellOpen(const std::u16string& file, const std::u16string& parameters) = 0;
};

// Starts `fileName` with `parameters`; sets exitCode to 0, then to the process's exit code when
// one was created and ended. True when the shell accepted the file or the process was created.
// When it answers false, `whyNot` (if given) receives the reason.
bool ExecuteAndWait(const std::u16string& fileName, const std::u16string& parameters,
                    std::uint16_t showWindow, std::uint32_t& exitCode, LaunchHost& host,
                    std::u16string* whyNot = nullptr);

// Expands every %NAME% reference to a defined environment variable; at most 4096 characters.
std::u16string ExpandEnvPath(std::u16string_view path);

}  // namespace tovalis
