// Watches a (private, virtual) X display for top-level windows being mapped: their titles, and
// a screenshot of the first one. Runs on its own thread with its own connection.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tovalis {

struct WindowsSeen {
    bool connected = false;           // the display could be watched
    std::vector<std::string> titles;  // one per mapped top-level window, in mapping order (UTF-8)
    bool screenshotSaved = false;     // the first window was saved as PNG
};

// `text` without a last character that a cut left incomplete (a UTF-8 lead byte without all
// its continuation bytes).
std::string WithoutCutCharacter(std::string text);

class WindowWatch {
  public:
    // Starts watching `display` (e.g. ":7"); the first mapped window is saved to
    // `screenshotPath` as PNG (empty: not saved). Returns once the watch is set up.
    WindowWatch(std::string display, std::string screenshotPath);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // Stops watching (the first window is saved now if it is still shown and not yet saved);
    // what was seen.
    WindowsSeen Stop();

    // Whether a top-level window has been mapped so far.
    bool WindowSeen() const { return m_windowSeen.load(); }

  private:
    void Run();

    std::string m_display;
    std::string m_screenshotPath;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_windowSeen{false};
    WindowsSeen m_seen;
    std::thread m_thread;
};

}  // namespace tovalis
