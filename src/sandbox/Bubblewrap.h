// bubblewrap's arguments for a sandboxed run, as a pure function of the paths and the
// environment: nothing is looked at or started, so that tests can check every argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovalis::sandbox {

// Where the run's parts are inside the sandbox.
inline constexpr const char* kInside = "/tovalis";

// A top folder of the host's root (/bin, /lib, ...): a link into /usr on a merged system, or a
// folder of its own.
struct HostTop {
    std::string path;
    std::optional<std::string> linkTarget;  // set: a link to this
};

// The host's top folders that exist, looked at; the argument builder takes them as they are.
std::vector<HostTop> LookAtHostTops();

// The host's files outside /usr that Wine reads, shown read-only where the host has them.
inline constexpr const char* kHostConfiguration[] = {
    "/etc/fonts",        "/etc/ld.so.cache",  "/etc/ld.so.conf",    "/etc/ld.so.conf.d",
    "/etc/passwd",       "/etc/group",        "/etc/nsswitch.conf", "/etc/localtime",
    "/etc/alternatives", "/etc/locale.alias", "/etc/wine"};

struct BoxPaths {
    std::string bwrap;          // the bubblewrap program
    std::string run;            // the run's folder on the host: prefix/, io/ and in/
    std::string runner;         // the Wine runner on the host
    std::string displaySocket;  // the private display's socket
    std::string examinedFile;   // the file run, on the host
    std::string baseName;       // its name in the input folder inside
    std::uint64_t tmpSize = 0;  // the bytes the sandbox's /tmp (memory) may hold; 0: no bound
};

// The whole argument vector: bubblewrap, its options, then `command`. Nothing is shared with
// the host but /usr, the top folders, the configuration above (read-only), the display's socket
// (read-only), the run's prefix and io folders (writable), its input folder and the runner
// (read-only) and the examined file over its stand-in (read-only). No namespace is shared (no
// network), the sandbox ends with us, and its environment is `environment` alone.
std::vector<std::string> BubblewrapArguments(const BoxPaths& paths,
                                             const std::vector<HostTop>& tops,
                                             const std::vector<std::string>& environment,
                                             const std::vector<std::string>& command);

}  // namespace tovalis::sandbox
