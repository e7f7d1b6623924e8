#include "sandbox/Bubblewrap.h"

#include "sandbox/SandboxFiles.h"

namespace tovalis::sandbox {

std::vector<HostTop> LookAtHostTops() {
    std::vector<HostTop> tops;
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const TopEntry entry = LookAtTopEntry(top);
        if (entry.exists)
            tops.push_back({top, entry.linkTarget});
    }
    return tops;
}

std::vector<std::string> BubblewrapArguments(const BoxPaths& paths,
                                             const std::vector<HostTop>& tops,
                                             const std::vector<std::string>& environment,
                                             const std::vector<std::string>& command) {
    const std::string inside = kInside;
    std::vector<std::string> args = {paths.bwrap,     "--unshare-all", "--die-with-parent",
                                     "--new-session", "--clearenv",    "--ro-bind",
                                     "/usr",          "/usr"};
    for (const HostTop& top : tops) {
        if (top.linkTarget)
            args.insert(args.end(), {"--symlink", *top.linkTarget, top.path});
        else
            args.insert(args.end(), {"--ro-bind", top.path, top.path});
    }
    for (const char* part : kHostConfiguration)
        args.insert(args.end(), {"--ro-bind-try", part, part});
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
    // The sandbox's /tmp is memory: held to the run's disk limit.
    if (paths.tmpSize > 0)
        args.insert(args.end(), {"--size", std::to_string(paths.tmpSize)});
    args.insert(args.end(), {
                                "--tmpfs",
                                "/tmp",
                                "--dir",
                                "/tmp/.X11-unix",
                                "--ro-bind",
                                paths.displaySocket,
                                paths.displaySocket,
                                "--bind",
                                paths.run + "/prefix",
                                inside + "/prefix",
                                "--bind",
                                paths.run + "/io",
                                inside + "/io",
                                "--ro-bind",
                                paths.run + "/in",
                                inside + "/in",
                                "--ro-bind",
                                paths.runner,
                                inside + "/runner.exe",
                                // The examined file over its empty stand-in.
                                "--ro-bind",
                                paths.examinedFile,
                                inside + "/in/" + paths.baseName,
                                "--dir",
                                inside + "/home",
                                "--chdir",
                                inside + "/home",
                            });
    for (const auto& entry : environment) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        args.insert(args.end(), {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
    }
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

}  // namespace tovalis::sandbox
