// Helper for bench/scan.sh: makes the bench files, writes the signature patterns for the peer
// tools, and runs the two scans being compared.
//
//   scan_tool mkfile OUT SIZE [--plant TEXT --at OFFSET]   deterministic executable-like bytes
//   scan_tool patterns DIR        grep.txt (grep -F), rg.txt (ripgrep regex), rules.yar (yara)
//   scan_tool identify FILE [--mode classes|fold] [--chunk BYTES]
//                                 the window model's Identify command, headless
//   scan_tool reference FILE      the plain matcher: both passes read into one contiguous buffer,
//                                 folded, and searched once per pattern
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "identify/Scanner.h"
#include "identify/SignatureRules.h"
#include "platform/Text.h"

using namespace tovalis;

namespace {

// A window host that does nothing: the bench measures the command, not a window.
class QuietHost : public TFormHost {
  public:
    void ProcessMessages() override {}
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
    std::optional<std::u16string> OpenDialog(const std::u16string&) override { return {}; }
    void SetClipboardText(const std::u16string&) override {}
    void ShowProperties(const std::u16string&) override {}
    void OpenUrl(const std::u16string&) override {}
    void ShowError(const std::u16string&) override {}
    void Terminate() override {}
    void Sleep(int) override {}
    std::u16string ExeName() override { return u"/proc/self/exe"; }
};

int Usage() {
    std::cerr << "usage: scan_tool mkfile|patterns|identify|reference ...\n";
    return 2;
}

// Bytes that look like a program file: runs of zeros, text of lower-case words, and code-like
// noise, from a fixed-seed generator so every run makes the same file.
int MakeFile(const std::string& out, std::uint64_t size, const std::string& plant,
             std::uint64_t at) {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file)
        return 1;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    static const char letters[] = "etaoinshrdlucmfwypvbgkqjxz";
    std::vector<char> block(1 << 20);
    for (std::uint64_t written = 0; written < size;) {
        std::size_t i = 0;
        while (i < block.size()) {
            const std::uint64_t r = next();
            const std::size_t run = 8 + (r >> 8) % 120;
            const int kind = static_cast<int>(r % 10);
            for (std::size_t k = 0; k < run && i < block.size(); ++k, ++i) {
                const std::uint64_t v = next();
                if (kind < 3) {
                    block[i] = 0;
                } else if (kind < 6) {
                    block[i] =
                        (v % 6 == 0) ? ' ' : letters[(v >> 3) % 13 + ((v >> 9) % 3 == 0 ? 13 : 0)];
                } else {
                    block[i] = static_cast<char>(v >> 24);
                }
            }
        }
        const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - written);
        file.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    if (!plant.empty()) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(plant.data(), static_cast<std::streamsize>(plant.size()));
    }
    return file ? 0 : 1;
}

bool AllPrintable(const std::string& p) {
    for (unsigned char c : p)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

int WritePatterns(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream grep(dir / "grep.txt", std::ios::binary);
    std::ofstream rg(dir / "rg.txt", std::ios::binary);
    std::ofstream yar(dir / "rules.yar", std::ios::binary);
    yar << "rule signatures {\n  strings:\n";
    int n = 0;
    for (const std::string& p : SignaturePatterns()) {
        // Letters match either case (the fold's ASCII part); other bytes as they are.
        if (p.find('\n') == std::string::npos)
            grep << p << '\n';
        // ripgrep takes no raw non-UTF-8 bytes, even with -F: bytes as escapes, Unicode off.
        std::string re = "(?-u)";
        char hex[8];
        for (unsigned char c : p) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                re.push_back(static_cast<char>(c));
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                re += hex;
            }
        }
        rg << re << '\n';
        if (AllPrintable(p)) {
            std::string escaped;
            for (char c : p) {
                if (c == '"' || c == '\\')
                    escaped.push_back('\\');
                escaped.push_back(c);
            }
            yar << "    $p" << n << " = \"" << escaped << "\" nocase\n";
        } else {
            yar << "    $p" << n << " = {";
            for (unsigned char c : p) {
                std::snprintf(hex, sizeof hex, " %02X", c);
                yar << hex;
            }
            yar << " }\n";
        }
        ++n;
    }
    yar << "  condition:\n    any of them\n}\n";
    std::cout << n << " patterns\n";
    return 0;
}

int Identify(const std::string& path, std::optional<FoldMode> mode, std::size_t chunk) {
    std::optional<PatternDatabase> db;  // outlives the form's scan state
    QuietHost host;
    TForm1 form(host);
    if (mode || chunk != TScanBuffer::kChunkSize) {
        db.emplace(SignaturePatterns(), mode.value_or(FoldMode::ByteClasses));
        form.ScanBuffer = TScanBuffer(*db, chunk);
    }
    form.TargetFileName = FromUtf8(path);
    form.Button1Click();
    std::cout << ToUtf8(form.ButtonedEdit2.Text()) << '\n';
    return 0;
}

// The plain algorithm: one read per pass into a buffer sized before the read, one fold sweep,
// then one forward search per pattern while the rules ask for them.
int Reference(const std::string& path) {
    const std::uint64_t limits[] = {10485760, 209715200};
    std::vector<std::string> occurs;
    std::optional<SignatureHit> hit;
    for (std::uint64_t limit : limits) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return 1;
        const off_t length = ::lseek(fd, 0, SEEK_END);
        const std::uint64_t window =
            std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(length));
        std::vector<char> buffer(window);
        if (::pread(fd, buffer.data(), window, 0) < 0)
            return 1;
        ::close(fd);
        LowerCase1251InPlace(std::span<char>(buffer.data(), buffer.size()));
        const auto& patterns = SignaturePatterns();
        hit = IdentifyInstaller([&](std::size_t i) { return PatternOccursIn(buffer, patterns[i]); },
                                {});
        if (hit || static_cast<std::uint64_t>(length) < limits[0])
            break;
    }
    std::cout << (hit ? ToUtf8(hit->label) : std::string("Unknown")) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "mkfile" && argc >= 4) {
        std::string plant;
        std::uint64_t at = 0;
        for (int i = 4; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--plant") == 0)
                plant = argv[i + 1];
            if (std::strcmp(argv[i], "--at") == 0)
                at = std::stoull(argv[i + 1]);
        }
        return MakeFile(argv[2], std::stoull(argv[3]), plant, at);
    }
    if (command == "patterns")
        return WritePatterns(argv[2]);
    if (command == "identify") {
        std::optional<FoldMode> mode;
        std::size_t chunk = TScanBuffer::kChunkSize;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--mode") == 0)
                mode = std::strcmp(argv[i + 1], "fold") == 0 ? FoldMode::FoldChunks
                                                             : FoldMode::ByteClasses;
            if (std::strcmp(argv[i], "--chunk") == 0)
                chunk = std::stoull(argv[i + 1]);
        }
        return Identify(argv[2], mode, chunk);
    }
    if (command == "reference")
        return Reference(argv[2]);
    return Usage();
}
