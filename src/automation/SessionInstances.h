#pragma once

// The spreadsheet application's instances in this session, as one survey
// saw them before any way to an instance was tried, and the decisions taken
// from that picture: which instance is the user's, whether one is hung,
// still starting, or only refusing as busy, and whether a start is safe. The
// decisions are plain functions of the picture; nothing here calls the system.

#include <windows.h>

#include <optional>
#include <vector>

#include "windows/ProcessSource.h"

namespace addin {

// One main window.
struct SurveyedWindow {
    HWND window = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;
    bool visible = false;
    bool answers = false;  // its thread answered the probe; another account's is never probed
};

// One process that shows a main window or runs the registered executable.
struct SurveyedProcess {
    DWORD id = 0;
    Account account = Account::Unknown;
    bool ofExecutable = false;               // its image is the registered executable's
    std::optional<bool> startedByAutomation; // none: its command line could not be read
};

struct SessionInstances {
    HRESULT walkFailure = S_OK;            // the window walk failed: nothing below is known
    std::vector<SurveyedWindow> windows;   // in the order the walk met them
    std::vector<SurveyedProcess> processes;

    // The process, or null when the survey does not know it.
    const SurveyedProcess* Process(DWORD id) const noexcept;
};

// What the running object table's instance told about itself: its Hwnd's
// window and that window's process.
struct TableWindow {
    bool read = false;  // the Hwnd read succeeded and named a window
    DWORD processId = 0;
    bool visible = false;
};

// How the windows that were tried answered.
struct WindowAttempts {
    bool busy = false;     // one refused as busy past the limit
    bool refused = false;  // one answered the probe but gave no object model for another reason
};

// What Connect does once neither the table nor a window gave the user's
// instance.
enum class Verdict {
    Busy,             // waiting would help: the busy line
    NotResponding,    // a user's instance does not answer
    Unreachable,      // a user's instance is there but cannot be reached from here
    WaitForStarting,  // a user's instance is starting (or closing): look again
    Start,            // no user's instance: starting one is safe
};

// A hidden window of a process started by automation: a leftover of a
// script or of a run ended at its limit, never the user's instance.
bool IsLeftover(const SessionInstances& instances, const SurveyedWindow& window) noexcept;

// The table is asked only while every main window of this account answers,
// hidden ones included: a hung instance in the table holds up the lookup
// itself until the call limit.
bool MayAskTable(const SessionInstances& instances) noexcept;

// Whether this account shows a main window that answered.
bool HasAnsweringVisibleWindow(const SessionInstances& instances) noexcept;

// Whether the survey still waits for the thread's answer: while one of this
// account's windows on it has not answered and its answer can still change
// what is done. A leftover's window cannot, nor a hidden window once this
// account shows an answering one (a hung hidden window beside it does not
// stop the run).
bool AwaitsAnswer(const SessionInstances& instances, DWORD threadId) noexcept;

// Whether the table's instance is the one to use: while this account shows
// answering windows, only when its window's process is one of theirs (a
// hidden instance, another process's, or one whose read failed is let go);
// otherwise as the table gives it, unless it is known hidden while another
// account's window shows.
bool TakesTableInstance(const SessionInstances& instances, const TableWindow& table) noexcept;

// This account's answering visible main windows, in walk order: the ways to
// a user's instance that is not in the table.
std::vector<HWND> WindowsToTry(const SessionInstances& instances);

// Processes of the registered executable, of this account, not started by
// automation, showing no main window: a user's instance starting or closing.
std::vector<DWORD> StartingInstances(const SessionInstances& instances);

// What to do when neither the table nor a window gave the user's instance.
Verdict Decide(const SessionInstances& instances, const WindowAttempts& attempts);

}  // namespace addin
