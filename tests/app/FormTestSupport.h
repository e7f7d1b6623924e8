// Test helpers for the window model: a host that records what the model asks of the outside
// world, a runner that records the runs, and a temporary folder for fixture files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace tovalis::test {

namespace fs = std::filesystem;

class RecordingHost : public TFormHost {
  public:
    void ProcessMessages() override {
        ++pumps;
        if (onPump)
            onPump();
    }
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters) override {
        shellOpened.push_back(file + u" " + parameters);
        return true;
    }
    std::optional<std::u16string> OpenDialog(const std::u16string& filter) override {
        dialogFilters.push_back(filter);
        return dialogAnswer;
    }
    void SetClipboardText(const std::u16string& text) override {
        if (clipboardFails)
            throw Exception(u"Cannot open clipboard");
        clipboard.push_back(text);
    }
    void ShowProperties(const std::u16string& path) override { properties.push_back(path); }
    void OpenUrl(const std::u16string& url) override {
        urls.push_back(url);
        if (onOpenUrl)
            onOpenUrl();
    }
    void ShowError(const std::u16string& message) override { errors.push_back(message); }
    void Terminate() override { ++terminated; }
    void Sleep(int milliseconds) override { sleeps.push_back(milliseconds); }
    std::u16string ExeName() override { return exeName; }

    int pumps = 0;
    std::function<void()> onPump;
    std::function<void()> onOpenUrl;
    std::optional<std::u16string> dialogAnswer;
    std::vector<std::u16string> dialogFilters;
    bool clipboardFails = false;
    std::vector<std::u16string> clipboard;
    std::vector<std::u16string> properties;
    std::vector<std::u16string> urls;
    std::vector<std::u16string> errors;
    std::vector<std::u16string> shellOpened;
    std::vector<int> sleeps;
    int terminated = 0;
    std::u16string exeName = u"/nonexistent/bin/tovalis";
};

// Every text a control showed, in order (the view sees the same stream of changes).
class TextHistory {
  public:
    void Watch(TStatusBar& bar) {
        bar.SetObserver([this, &bar] { Note(bar.PanelText()); });
    }
    void Watch(TButtonedEdit& edit) {
        edit.SetObserver([this, &edit] { Note(edit.Text()); });
    }
    const std::vector<std::u16string>& Texts() const { return m_texts; }
    int Count(const std::u16string& text) const {
        int n = 0;
        for (const auto& t : m_texts)
            n += t == text;
        return n;
    }

  private:
    void Note(const std::u16string& text) {
        if (m_texts.empty() || m_texts.back() != text)
            m_texts.push_back(text);
    }
    std::vector<std::u16string> m_texts;
};

class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() / ("tovalis-app-" + std::to_string(::getpid()) + "-" +
                                              info->test_suite_name() + "-" + info->name());
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

    // A file of `size` zero bytes (sparse, so large ones cost nothing) with `plants` written
    // over it at their offsets.
    std::u16string File(const std::string& name, std::uint64_t size,
                        const std::vector<std::pair<std::uint64_t, std::string>>& plants = {}) {
        const fs::path p = m_path / name;
        std::ofstream(p, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(p, size);
        std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
        for (const auto& [at, bytes] : plants) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return FromUtf8(p.string());
    }

  private:
    fs::path m_path;
};

inline std::u16string U(const fs::path& p) {
    return FromUtf8(p.string());
}

// The eleven fields in the order the window lists them.
inline std::vector<TButtonedEdit*> AllFields(TForm1& f) {
    return {&f.ButtonedEdit1, &f.ButtonedEdit2,  &f.ButtonedEdit3, &f.ButtonedEdit4,
            &f.ButtonedEdit5, &f.ButtonedEdit6,  &f.ButtonedEdit7, &f.ButtonedEdit8,
            &f.ButtonedEdit9, &f.ButtonedEdit10, &f.ButtonedEdit11};
}

// Where the build put the Windows fixture programs made with mingw-w64.
inline fs::path FixturePath(const std::string& name) {
    return fs::path(TOVALIS_BINARY_DIR) / "tests" / "app" / "fixtures" / name;
}

}  // namespace tovalis::test
