#pragma once

// What this program reads about other processes of its session: which run,
// under which image, as which account, with which command line, and which
// main windows (class XLMAIN) they show. All of it comes through one
// replaceable source, so that tests can show accounts, command lines and
// failures that one desktop under test cannot.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace addin {

// Whose a process is, next to this process's account.
enum class Account { This, Other, Unknown };

// One process of a session, as the system's process list names it.
struct SessionProcess {
    DWORD id = 0;
    std::wstring image;  // the image's file name, without its folder
};

// One top-level window of class XLMAIN.
struct MainWindow {
    HWND window = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;  // the thread that reads its messages
    bool visible = false;
};

// The facts, read live from the system unless a test replaced a member.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;

    // The processes of the session, from WTSEnumerateProcessesW (which opens
    // none of them, so a standard user's call sees other accounts' processes
    // of its session, or leaves them out, never fails on them); when that
    // call fails, from the process snapshot, a process whose session cannot
    // be read counted as in it. None when neither list can be had.
    virtual std::optional<std::vector<SessionProcess>> SessionProcesses(DWORD sessionId);

    // The account of the process's token against this process's; Unknown
    // when either cannot be read.
    virtual Account AccountOf(DWORD processId);

    // The process's command line; none when it cannot be read.
    virtual std::optional<std::wstring> CommandLineOf(DWORD processId);

    // Every top-level window of class XLMAIN of this desktop, visible or
    // hidden, in the order the system lists them; a window gone during the
    // walk is left out. False when the walk itself failed.
    virtual bool MainWindows(std::vector<MainWindow>& windows);
};

// The source in force: the live one unless a test put another in force.
ProcessSource& CurrentProcessSource() noexcept;

// Puts another source in force, for tests; null restores the live one.
// Returns the source it replaced (null: the live one).
ProcessSource* SetProcessSource(ProcessSource* source) noexcept;

// Whether a command line says the process was started by automation: a
// switch /automation or -Embedding (either sign, any case), as COM and the
// application's own automation start give it.
bool StartedByAutomation(const std::wstring& commandLine);

}  // namespace addin
