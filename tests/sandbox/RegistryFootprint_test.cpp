// The registry comparison: what a run hooked into (App Paths, PATH, associations, protocols,
// services, Run values), the new keys and values, what an uninstall left, with Wine's own
// changes left out, checked on small registry texts and on what real sandboxed runs changed
// (tests/data/registry, made by its capture script).
#include "sandbox/RegistryFootprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovalis {
namespace {

namespace fs = std::filesystem;

// The machine hive's header as it opens system.reg. In this ordinary literal, each four
// backslashes become the two that Wine's format uses for one separator.
constexpr const char* kMachineHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
// The user hive's header, naming a SID. Prefix writes it before every user.reg text, even the
// empty ones of cases that leave HKCU alone.
constexpr const char* kUserHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
    "#arch=win64\n\n";

// A prefix folder of the test's own with the two registry files, removed at its end.
struct Prefix {
    // Writes each file as its header followed by the caller's text, so a case needs to supply only
    // keys and values.
    Prefix(const std::string& machine, const std::string& user) {
        std::string text = (fs::temp_directory_path() / "tovalis-prefix-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself and returns it, so the
        // string must be writable.
        path = mkdtemp(text.data());
        std::ofstream(path / "system.reg", std::ios::binary) << kMachineHeader << machine;
        // Reads four bytes starting at `at` as one big-endian number, the way PNG stores lengths
        // and sizes: bytes 00 00 00 03 give 3. at() throws if the bytes run past the end.
        std::ofstream(path / "user.reg", std::ios::binary) << kUserHeader << user;
    }
    ~Prefix() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        fs::remove_all(path, error);
    }
    // maxKept caps the bytes of keys and values the reader keeps. HostileInputIsBoundedAndTold
    // lowers it to 16384 to reach that cap.
    RegistrySnapshot Read(std::uint64_t maxKept = kMaxSnapshotBytes) const {
        return ReadRegistrySnapshot(path.string(), maxKept);
    }
    fs::path path;
};

RegistrySnapshot Snapshot(const std::string& machine, const std::string& user) {
    // The Prefix is a temporary, removed at the end of this statement. Every later comparison
    // therefore works only from what the returned snapshot read.
    return Prefix(machine, user).Read();
}

// The footprint's registry parts as lines, so that a case's expectation reads as one list.
std::vector<std::string> Lines(const Footprint& f) {
    // The parts are appended in one fixed order, from app paths to values, so each expected list
    // must follow that order. Within a part, the lines keep the footprint's own order.
    std::vector<std::string> lines;
    for (const auto& a : f.appPaths)
        lines.push_back("app path " + a.key + " | " + a.name + " | " + a.path);
    for (const auto& p : f.pathChanges) {
        // There is one line per scope: folders added come first with +, then folders removed with
        // -, e.g. path machine +C:\New\bin +C:\Other -C:\Old\bin.
        std::string line = "path " + p.scope;
        for (const auto& folder : p.added)
            line += " +" + folder;
        for (const auto& folder : p.removed)
            line += " -" + folder;
        lines.push_back(line);
    }
    // An empty ProgID or command shows as nothing between the bars. In .exb |  | exb.exe, for
    // example, the extension's key carries the command itself.
    for (const auto& a : f.fileAssociations)
        lines.push_back("association " + a.key + " | " + a.extension + " | " + a.progId + " | " +
                        a.command);
    for (const auto& u : f.urlProtocols)
        lines.push_back("protocol " + u.key + " | " + u.scheme + " | " + u.command);
    // The start shows as a word for a known number and as the number otherwise: 2 gives automatic,
    // 7 stays 7.
    for (const auto& s : f.services)
        lines.push_back("service " + s.key + " | " + s.name + " | " + s.displayName + " | " +
                        s.imagePath + " | " + s.start);
    for (const auto& a : f.autoStart)
        lines.push_back("autostart " + a.key + " | " + a.name + " | " + a.command);
    // Keys and values are full paths led by their hive, HKLM or HKCU, with a value's name after
    // its key.
    for (const auto& k : f.registryKeys)
        lines.push_back("key " + k);
    for (const auto& v : f.registryValues)
        lines.push_back("value " + v);
    return lines;
}

// Each case gives the text of each hive before and after the run, appended after the headers, and
// the footprint lines it should give; `what` labels a failure.
struct Case {
    const char* what;
    std::string machineBefore, machineAfter, userBefore, userAfter;
    std::vector<std::string> expected;
};

// In an ordinary literal, four backslashes make the two of Wine's escaped separator; the raw
// strings in kCases write those two directly.
const std::string kCurrentVersion = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1\n";

const Case kCases[] = {
    {"App Paths in both views and both hives; the topmost new key",
     kCurrentVersion + R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\old.exe] 1
@="C:\\old.exe"
[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion] 1
)reg",
     kCurrentVersion + R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\old.exe] 1
@="C:\\old.exe"
[Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Ex.exe] 2
@="C:\\Program Files\\Ex\\ex.exe"
"Path"="C:\\Program Files\\Ex"
[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion] 1
[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ex32.exe] 2
@="C:\\Program Files (x86)\\Ex\\ex32.exe"
)reg",
     "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1\n",
     "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1\n"
     R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\mine.exe] 2
@=str(2):"%LOCALAPPDATA%\\Mine\\mine.exe"
)reg",
     {"app path HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Ex.exe | Ex.exe | "
      "C:\\Program Files\\Ex\\ex.exe",
      "app path HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App "
      "Paths\\ex32.exe | ex32.exe | C:\\Program Files (x86)\\Ex\\ex32.exe",
      "app path HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\mine.exe | "
      "mine.exe | %LOCALAPPDATA%\\Mine\\mine.exe",
      "key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Ex.exe",
      "key HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths",
      "key HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"}},

    {"PATH: folders added and removed, case and a trailing backslash ignored; Wine's own "
     "variables left out",
     R"reg([System\\CurrentControlSet\\Control\\Session Manager\\Environment] 1
"Path"=str(2):"C:\\windows\\system32;C:\\windows;C:\\Old\\bin"
"NUMBER_OF_PROCESSORS"="2"
)reg",
     R"reg([System\\CurrentControlSet\\Control\\Session Manager\\Environment] 2
"Path"=str(2):"C:\\windows\\system32;C:\\WINDOWS\\;C:\\New\\bin; ;C:\\Other;c:\\new\\BIN"
"NUMBER_OF_PROCESSORS"="4"
"PROCESSOR_LEVEL"="6"
)reg",
     "[Environment] 1\n\"TEMP\"=\"C:\\\\temp\"\n",
     "[Environment] 2\n\"TEMP\"=\"C:\\\\temp\"\n\"PATH\"=str(2):\"C:\\\\Users\\\\me\\\\bin\"\n",
     {"path machine +C:\\New\\bin +C:\\Other -C:\\Old\\bin", "path user +C:\\Users\\me\\bin",
      "value HKCU\\Environment\\PATH"}},

    {"file associations in HKLM's and HKCU's Classes, a new ProgID's command, the key's own "
     "command, a ProgID of the other hive, an extension taken over",
     R"reg([Software\\Classes\\.txt] 1
@="txtfile"
[Software\\Classes\\.old] 1
@="oldfile"
[Software\\Classes\\Shared.Doc\\shell\\open\\command] 1
@="shared.exe \"%1\""
)reg",
     R"reg([Software\\Classes\\.txt] 2
@="Example.Text"
[Software\\Classes\\.old] 1
@="oldfile"
[Software\\Classes\\.exa] 2
@="Example.Document"
[Software\\Classes\\Example.Document\\shell\\open\\command] 2
@="\"C:\\Ex\\ex.exe\" \"%1\""
[Software\\Classes\\Shared.Doc\\shell\\open\\command] 1
@="shared.exe \"%1\""
)reg",
     "[Software\\\\Classes] 1\n",
     R"reg([Software\\Classes\\.exb\\shell\\open\\command] 2
@="exb.exe \"%1\""
[Software\\Classes\\.exc] 2
@="Shared.Doc"
)reg",
     {"association HKLM\\Software\\Classes\\.txt | .txt | Example.Text | ",
      "association HKLM\\Software\\Classes\\.exa | .exa | Example.Document | \"C:\\Ex\\ex.exe\" "
      "\"%1\"",
      "association HKCU\\Software\\Classes\\.exb | .exb |  | exb.exe \"%1\"",
      "association HKCU\\Software\\Classes\\.exc | .exc | Shared.Doc | shared.exe \"%1\"",
      "key HKLM\\Software\\Classes\\.exa", "key HKLM\\Software\\Classes\\Example.Document",
      "key HKCU\\Software\\Classes\\.exb", "key HKCU\\Software\\Classes\\.exc"}},

    {"URL protocols: a new one, one newly given the value, one that had it",
     R"reg([Software\\Classes\\later] 1
@="URL:Later"
[Software\\Classes\\had] 1
"URL Protocol"=""
)reg",
     R"reg([Software\\Classes\\later] 1
@="URL:Later"
"URL Protocol"=""
[Software\\Classes\\later\\shell\\open\\command] 2
@="later.exe \"%1\""
[Software\\Classes\\had] 1
"URL Protocol"=""
)reg",
     "[Software\\\\Classes] 1\n",
     R"reg([Software\\Classes\\exproto] 2
@="URL:Example"
"URL Protocol"=""
[Software\\Classes\\exproto\\shell\\open\\command] 2
@="\"C:\\Ex\\ex.exe\" --url \"%1\""
)reg",
     {"protocol HKLM\\Software\\Classes\\later | later | later.exe \"%1\"",
      "protocol HKCU\\Software\\Classes\\exproto | exproto | \"C:\\Ex\\ex.exe\" --url \"%1\"",
      "key HKLM\\Software\\Classes\\later\\shell", "key HKCU\\Software\\Classes\\exproto",
      "value HKLM\\Software\\Classes\\later\\URL Protocol"}},

    {"services with their start as a word or a number",
     "[System\\\\CurrentControlSet\\\\Services\\\\Old] 1\n\"Start\"=dword:00000003\n",
     R"reg([System\\CurrentControlSet\\Services\\Old] 1
"Start"=dword:00000003
[System\\CurrentControlSet\\Services\\ExSvc] 2
"DisplayName"="Example Service"
"ImagePath"=str(2):"\"%ProgramFiles%\\Ex\\svc.exe\" -service"
"Start"=dword:00000002
[System\\CurrentControlSet\\Services\\Odd\\Parameters] 2
"X"="1"
[System\\CurrentControlSet\\Services\\Odd] 2
"Start"=dword:00000007
)reg",
     "",
     "",
     {"service HKLM\\System\\CurrentControlSet\\Services\\ExSvc | ExSvc | Example Service | "
      "\"%ProgramFiles%\\Ex\\svc.exe\" -service | automatic",
      "service HKLM\\System\\CurrentControlSet\\Services\\Odd | Odd |  |  | 7",
      "key HKLM\\System\\CurrentControlSet\\Services\\ExSvc",
      "key HKLM\\System\\CurrentControlSet\\Services\\Odd"}},

    {"Run and RunOnce values, 64-bit and Wow6432Node, HKLM and HKCU",
     kCurrentVersion + R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1
"Old"="old.exe"
[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run] 1
)reg",
     kCurrentVersion + R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1
"old"="old.exe --changed"
"Ex"="\"C:\\Ex\\ex.exe\" /tray"
[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run] 2
"Ex32"="ex32.exe"
)reg",
     kCurrentVersion,
     kCurrentVersion + R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce] 2
"Once"="once.exe"
)reg",
     {"autostart HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run | Ex | \"C:\\Ex\\ex.exe\" "
      "/tray",
      "autostart HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run | Ex32 | "
      "ex32.exe",
      "autostart HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce | Once | once.exe",
      "key HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
      "value HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Ex",
      "value HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\Ex32"}},

    {"values against keys: a value added to a written key, to a key only implied before, the "
     "default value, a new key's values, names in another case",
     R"reg([Software\\Vendor\\App\\Old] 1
"A"="1"
[Software\\Kept] 1
"B"="1"
)reg",
     R"reg([SOFTWARE\\vendor\\APP\\old] 1
"a"="1"
[Software\\Vendor\\App] 2
"Version"="2.0"
[Software\\Vendor\\App\\New] 2
"C"="1"
[Software\\Kept] 2
"B"="changed"
@="default"
)reg",
     "",
     "",
     {"key HKLM\\Software\\Vendor\\App\\New", "value HKLM\\Software\\Vendor\\App\\Version",
      "value HKLM\\Software\\Kept\\(Default)"}},

    {"Wine's own changes left out, and only they",
     R"reg([Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts] 1
"Courier"="coure.fon"
[System\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}\\0000] 1
"DriverDateData"=hex:fc,18,90,61,41,8e,dd,01
)reg",
     R"reg([Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts] 1
"Courier"="coure.fon"
"DejaVu Sans (TrueType)"="\\??\\unix\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf"
"DejaVu Serif (TrueType)"="Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSerif.ttf"
"Example Sans (TrueType)"="examplesans.ttf"
[System\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}\\0000] 2
"DriverDateData"=hex:ca,06,f7,6c,41,8e,dd,01
[System\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}\\0001] 2
"DriverDesc"="Wine display"
[System\\CurrentControlSet\\Enum\\HID\\VID_845E&PID_0003\\0&0000&0&0] 2
"DeviceDesc"="Wine HID"
[Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards\\1] 2
"Description"="eth0"
[Software\\Wine\\Drives] 2
"d:"="cdrom"
[Software\\WineHQ Tools] 2
"NotWine"="1"
)reg",
     R"reg([Software\\Wine\\Fonts\\External Fonts] 1
[Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders] 1
"Desktop"="C:\\users\\me\\Desktop"
)reg",
     R"reg([Console] 2
"FaceName"="DejaVu Sans Mono"
[Volatile Environment] 2
"LOGONSERVER"="\\\\MACHINE"
[Software\\Wine\\Fonts\\External Fonts] 2
"DejaVu Sans (TrueType)"="\\??\\unix\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf"
[Software\\Wine\\MenuFiles] 2
"/root/.local/share/applications/wine/Programs/Ex.desktop"="C:\\x.lnk"
[Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders] 2
"Desktop"="C:\\users\\me\\Desktop"
"Personal"="C:\\users\\me\\Documents"
[Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs] 2
"0"=hex:41,00
[Control Panel\\Desktop\\WindowMetrics] 2
"CaptionHeight"="-270"
)reg",
     {"key HKLM\\Software\\WineHQ Tools",
      "value HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\Example Sans "
      "(TrueType)"}},
};

// Associations: .txt, taken over by Example.Text, has no command because that ProgID has none.
// HKCU's .exc points to HKLM's Shared.Doc and takes its command from there. The unchanged .old and
// Shared.Doc give no line.
TEST(RegistryFootprint, FindsEachPartOfTheFootprint) {
    // URL protocols: later gains URL Protocol and is reported with the command of its new shell
    // key, which is also its topmost new key. had already held the value, so it is absent.
    // Services: Odd is written after its own Parameters subkey, yet only Odd is a key line. With
    // no DisplayName or ImagePath, those fields stay empty.
    for (const Case& c : kCases) {
        Footprint footprint;
        // Run: old, rewritten with a new command, matches Old whatever its case and is not
        // reported, since changed values are not new. RunOnce is new in HKCU and gives a key line.
        // The new values under Run keys that already existed give value lines.
        AddRegistryFootprint(Snapshot(c.machineBefore, c.userBefore),
                             Snapshot(c.machineAfter, c.userAfter), footprint);
        // Values against keys: SOFTWARE\vendor\APP\old is the same key as before. App was implied
        // by Old, so Version is a value line, not a key line. Kept's default value is named
        // (Default), and its changed B is not reported.
        EXPECT_EQ(Lines(footprint), c.expected) << c.what;
    }
}

// Reads a captured file whole from the source tree. If the file cannot be opened, the result is an
// empty string, which CapturedPrefix flags.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(TOVALIS_SOURCE_DIR) + "/tests/data/registry/" + name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A prefix made of two captured files.
struct CapturedPrefix {
    // Starts from a Prefix with empty texts, then overwrites both files with the captured ones
    // named run-when-hive.reg, such as box-after-system.reg.
    CapturedPrefix(const std::string& run, const char* when) : prefix("", "") {
        for (const char* hive : {"system", "user"}) {
            const std::string text = Fixture(run + "-" + when + "-" + hive + ".reg");
            // A missing capture is reported, but the prefix is still built, so the comparison
            // below still runs.
            EXPECT_FALSE(text.empty()) << run << " " << when << " " << hive;
            std::ofstream(prefix.path / (std::string(hive) + ".reg"), std::ios::binary) << text;
        }
    }
    Prefix prefix;
};

// What real runs in the sandbox changed (captured by tests/data/registry/capture.sh): runs of
// programs that install nothing leave no footprint at all, however much Wine wrote; the silent
// NSIS install leaves its Uninstall key and nothing else.
TEST(RegistryFootprint, RealRunsShowOnlyWhatTheProgramDid) {
    const struct {
        const char* run;
        std::vector<std::string> expected;
    } runs[] = {
        {"idle", {}},
        {"shell", {}},
        {"box", {"key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TovalisBox"}},
    };
    for (const auto& r : runs) {
        // Before and after are two folders of the same captured run, each removed when its object
        // goes.
        const CapturedPrefix before(r.run, "before"), after(r.run, "after");
        const RegistrySnapshot old = before.prefix.Read(), now = after.prefix.Read();
        EXPECT_TRUE(old.read && now.read) << r.run;
        // A non-empty reason would mean the comparison saw only part of the after hive.
        EXPECT_EQ(now.incomplete, "") << r.run;
        Footprint footprint;
        AddRegistryFootprint(old, now, footprint);
        EXPECT_EQ(Lines(footprint), r.expected) << r.run;
    }
}

TEST(RegistryFootprint, LeftoversAreWhatTheInstallMadeAndTheUninstallLeft) {
    // Other is there before the install, so it never counts, even though it survives the
    // uninstall.
    const std::string machineBefore = kCurrentVersion +
                                      R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1
"Other"="other.exe"
)reg";
    // The install adds two Run values, an Uninstall key and Software\Vendor\App.
    const std::string machineInstalled = kCurrentVersion +
                                         R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1
"Other"="other.exe"
"App"="app.exe"
"Gone"="gone.exe"
[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App] 2
"DisplayName"="App"
[Software\\Vendor\\App] 2
"Version"="1"
)reg";
    // The uninstall drops Gone and the Uninstall key, keeps App spelt APP, leaves Vendor empty,
    // and makes keys of its own that the install never made.
    const std::string machineUninstalled =
        kCurrentVersion +
        R"reg([Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1
"Other"="other.exe"
"APP"="app.exe"
[Software\\Vendor] 3
[Software\\Uninstaller\\Log] 3
"Done"="1"
[System\\CurrentControlSet\\Enum\\New] 3
)reg";
    const std::string userBefore = R"reg([Software\\Microsoft] 1
[Environment] 1
"TEMP"="C:\\temp"
)reg";
    // This is appended to the Environment key's text, so APPHOME is a new value in a key that
    // already existed. Vendor\Settings is a new key.
    const std::string userInstalled = userBefore + R"reg("APPHOME"="C:\\App"
[Software\\Vendor\\Settings] 2
"Theme"="dark"
)reg";
    // Console appears only after the uninstall, so it is not a leftover.
    const std::string userUninstalled = userInstalled + "[Console] 3\n\"FaceName\"=\"x\"\n";
    Leftovers leftovers;
    AddRegistryLeftovers(Snapshot(machineBefore, userBefore),
                         Snapshot(machineInstalled, userInstalled),
                         Snapshot(machineUninstalled, userUninstalled), leftovers);
    // Each hive's leftover is named by the topmost key the install made that is still there. In
    // HKLM, App went but Vendor stayed; in HKCU, Settings stayed under Vendor.
    EXPECT_EQ(leftovers.registryKeys,
              (std::vector<std::string>{"HKLM\\Software\\Vendor", "HKCU\\Software\\Vendor"}));
    // A leftover value keeps the name the install wrote, App, though the uninstalled hive spells
    // it APP. Gone was removed and is absent.
    EXPECT_EQ(
        leftovers.registryValues,
        (std::vector<std::string>{"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\App",
                                  "HKCU\\Environment\\APPHOME"}));
    // The file lists stay empty here.
    EXPECT_TRUE(leftovers.files.empty());

    // A clean uninstall leaves nothing.
    Leftovers none;
    AddRegistryLeftovers(Snapshot(machineBefore, userBefore),
                         Snapshot(machineInstalled, userInstalled),
                         Snapshot(machineBefore, userBefore), none);
    // When the hives after the uninstall equal those before the install, nothing at all is left
    // over.
    EXPECT_FALSE(none.any());

    // Windows Installer's stores, kept empty after the last package is removed, are not the
    // package's leftovers; a product still registered in them is.
    const std::string stores = R"reg([Software\\Classes\\Installer\\Products] 2
[Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products] 2
)reg";
    // One product registered under the Classes store.
    const std::string product = R"reg([Software\\Classes\\Installer\\Products\\1808F438B92E9224] 2
"ProductName"="Removable"
)reg";
    const std::string packageBefore =
        kCurrentVersion + "[Software\\\\Classes\\\\.txt] 1\n@=\"txtfile\"\n";
    // The install adds both stores and the product below them.
    const std::string packageInstalled = packageBefore + stores + product;
    Leftovers emptyStores;
    AddRegistryLeftovers(Snapshot(packageBefore, userBefore),
                         Snapshot(packageInstalled, userBefore),
                         Snapshot(packageBefore + stores, userBefore), emptyStores);
    // The stores remain but the product is gone, and this yields nothing.
    EXPECT_FALSE(emptyStores.any());
    Leftovers registered;
    AddRegistryLeftovers(Snapshot(packageBefore, userBefore),
                         Snapshot(packageInstalled, userBefore),
                         Snapshot(packageInstalled, userBefore), registered);
    // With the product still there, the leftover is the topmost key the install made,
    // HKLM\Software\Classes\Installer. The UserData store, still empty, adds no line.
    EXPECT_EQ(registered.registryKeys,
              std::vector<std::string>{"HKLM\\Software\\Classes\\Installer"});
}

// Bounds: the kept bytes' cap is told; links, folders and a missing file are not read; a key
// with the most values a key may hold, in both snapshots, is compared in one pass.
TEST(RegistryFootprint, HostileInputIsBoundedAndTold) {
    std::string many;
    // Two thousand keys, each with one 64-character value, go far beyond 16384 kept bytes.
    for (int i = 0; i < 2000; ++i)
        many += "[Software\\\\Key" + std::to_string(i) + "] 1\n\"V\"=\"" + std::string(64, 'x') +
                "\"\n";
    const Prefix big(many, "");
    // At the cap, read stays true, but the machine hive is marked incomplete, holds fewer keys,
    // and the reason names system.reg and the cap.
    const RegistrySnapshot capped = big.Read(16384);
    EXPECT_TRUE(capped.read);
    EXPECT_FALSE(capped.machine.complete);
    EXPECT_LT(capped.machine.keys.size(), 2000u);
    EXPECT_EQ(capped.incomplete,
              "system.reg: the keys and values kept reached 16384 bytes; the rest was left out");
    // With the default cap, all 2000 keys are kept and no reason is given.
    const RegistrySnapshot whole = big.Read();
    EXPECT_EQ(whole.machine.keys.size(), 2000u);
    EXPECT_EQ(whole.incomplete, "");

    // Here system.reg is made a link to a real file, and user.reg a folder. Both are refused, read
    // is false, and the two reasons are joined with a semicolon.
    const Prefix linked("", "");
    fs::remove(linked.path / "system.reg");
    fs::create_symlink(big.path / "system.reg", linked.path / "system.reg");
    fs::remove(linked.path / "user.reg");
    fs::create_directory(linked.path / "user.reg");
    const RegistrySnapshot refused = linked.Read();
    EXPECT_FALSE(refused.read);
    EXPECT_TRUE(refused.machine.keys.empty());
    EXPECT_EQ(refused.incomplete, "system.reg: could not be read; user.reg: could not be read");
    // A prefix folder that is itself a link, and one that does not exist, are not read either.
    const fs::path link = linked.path / "prefix-link";
    fs::create_directory_symlink(big.path, link);
    EXPECT_FALSE(ReadRegistrySnapshot(link.string()).read);
    EXPECT_FALSE(ReadRegistrySnapshot((linked.path / "missing").string()).read);

    std::string wide = "[Software\\\\Wide] 1\n";
    // Exactly kMaxValuesPerKey values: the before snapshot holds them without a reason.
    for (std::size_t i = 0; i < kMaxValuesPerKey; ++i)
        wide += "\"v" + std::to_string(i) + "\"=dword:1\n";
    // The after snapshot adds one more value to the same key, going over the limit, and tells so
    // with the key's name.
    const RegistrySnapshot before = Snapshot(wide, ""),
                           after = Snapshot(wide + "\"new\"=\"1\"\n", "");
    Footprint footprint;
    AddRegistryFootprint(before, after, footprint);
    EXPECT_TRUE(before.incomplete.empty());
    EXPECT_EQ(after.incomplete, "system.reg: more than 65536 values in Software\\Wide");
    // The added value shows as neither a key nor a value line.
    EXPECT_TRUE(footprint.registryValues.empty());
    EXPECT_TRUE(footprint.registryKeys.empty());

    // A key 200000 levels deep, before and after, with a new key below it: its parts are
    // compared once each, not once per level.
    std::string deep = "Software";
    // Each level adds four backslashes and k to this ordinary literal, which are \\k in the file
    // text.
    for (int i = 0; i < 200000; ++i)
        deep += "\\\\k";
    // One key with one value, the same in both snapshots; the after snapshot adds a key named new
    // below it.
    const std::string deepKey = "[" + deep + "] 1\n\"V\"=\"1\"\n";
    Footprint below;
    AddRegistryFootprint(Snapshot(deepKey, ""), Snapshot(deepKey + "[" + deep + "\\\\new] 2\n", ""),
                         below);
    ASSERT_EQ(below.registryKeys.size(), 1u);
    EXPECT_EQ(below.registryKeys[0].size(), 5 + 8 + 200000 * 2 + 4);
    // The name's last six characters are \k\new.
    EXPECT_EQ(below.registryKeys[0].substr(below.registryKeys[0].size() - 6), "\\k\\new");
}

}  // namespace
}  // namespace tovalis
