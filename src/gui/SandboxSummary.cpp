/*
 * Condenses a sandbox report into one status-bar line: why it never started, or how it ended, its
 * silence and its new folders.
 */
#include "gui/SandboxSummary.h"

#include "platform/Text.h"

namespace tovalis {

std::u16string SandboxSummary(const SandboxReport& report) {
    // Without a recorded failure, the line ends right after the colon.
    if (!report.started)
        return u"Sandbox: not started: " +
               std::u16string(report.failure ? RefusalReason(*report.failure) : u"");
    std::u16string text = u"Sandbox: ";
    if (report.exited)
        text += u"exit code " + IntToText(report.exitCode);
    else
        text += report.timedOut           ? u"ended after the time limit"
                : report.diskLimitReached ? u"ended at the disk limit"
                : report.endedAfterWindow ? u"ended after its first window"
                                          : u"ended by cancel";
    // Silence is judged only when windows were watched.
    text += report.windowsWatched ? (report.silent ? u", silent: yes" : u", silent: no")
                                  : u", silent: unknown";
    const auto folders = static_cast<std::int64_t>(report.newFolders.size());
    // Only exactly one folder is singular; 0 gives "0 new folders".
    text += u", " + IntToText(folders) + (folders == 1 ? u" new folder" : u" new folders");
    return text;
}

}  // namespace tovalis
