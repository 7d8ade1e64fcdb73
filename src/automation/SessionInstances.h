#pragma once

// The spreadsheet application's instances in this session, as one survey
// saw them before any way to an instance was tried, and the decisions taken
// from that picture with what has been tried on it: which instance is the
// user's, whether one is hung, still starting, or only refusing as busy, and
// whether a start is safe. The decisions are plain functions; nothing here
// calls the system.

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

// What asking the running object table gave.
enum class TableRead {
    NotAsked,
    Empty,   // nothing registered as running
    Busy,    // its Hwnd read was refused as busy
    Failed,  // its Hwnd read failed, read as empty, or named no window
    Window,  // its Hwnd named a window of processId
};

struct TableOutcome {
    TableRead read = TableRead::NotAsked;
    bool waited = false;   // busy refusals were sent again while the busy limit lasted
    DWORD processId = 0;   // Window: that window's process
    bool visible = false;  // Window: whether that window shows
};

// Why a main window tried did not give its instance's object model.
enum class WindowResult {
    Busy,              // refused as busy past the limit
    Refused,           // answered, but gave no object model: kept apart by account or elevation
    NoWorkbookWindow,  // the instance has no workbook window to ask
    Hung,              // its thread stopped answering after the survey
    Gone,              // the window closed after the survey: the picture is old
};

struct WindowOutcome {
    HWND window = nullptr;
    WindowResult result = WindowResult::Refused;
};

// What has been tried on one picture so far.
struct Outcomes {
    TableOutcome table;
    std::vector<WindowOutcome> windows;  // in the order tried
};

// The lines a connection can end with. Each names the cause the user can
// act on: wait, close a hung instance, or change account or elevation.
enum class Line {
    Busy,           // the user's instance refused as busy for the whole busy limit
    NotResponding,  // a user's instance does not answer (or is not there yet)
    Unreachable,    // a user's instance is kept apart by account or elevation
};

enum class Action {
    AskTable,    // ask the running object table for its instance and its window
    TakeTable,   // use the instance the table gave
    TryWindows,  // ask these main windows, in order, for their object model
    Wait,        // look again after a moment charged to the busy limit; past it, the line
    Start,       // no user's instance: start one
    End,         // end the command with the line
};

struct Step {
    Action action = Action::Start;
    bool retryBusy = false;     // AskTable: a busy refusal is sent again while the limit lasts
    std::vector<HWND> windows;  // TryWindows
    Line line = Line::NotResponding;  // End; Wait: once the limit is over
};

// The connection's one decision: the next step on this picture after what
// has been tried. Every step follows from these two alone, so the whole
// decision is a table of cases without a desktop.
Step Next(const SessionInstances& instances, const Outcomes& outcomes);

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

// This account's answering visible main windows, in walk order: the ways to
// a user's instance that is not in the table.
std::vector<HWND> WindowsToTry(const SessionInstances& instances);

// Processes of the registered executable, of this account, not started by
// automation, showing no main window: a user's instance starting or closing.
std::vector<DWORD> StartingInstances(const SessionInstances& instances);

// How an instance of this account can be reached.
enum class InstanceWay {
    Table,   // the running object table gives it
    Window,  // its visible main window answers: through its workbook window
    None,    // not at all: see NoWayBecause
};

enum class NoWayBecause {
    Nothing,        // it can be reached
    NotResponding,  // no main window of it answers
    Starting,       // it shows no main window yet (or no more)
    Hidden,         // its windows answer but none shows, and the table gives another
};

// One instance of this account, as the picture and the table show it.
struct AccountInstance {
    DWORD processId = 0;
    std::vector<HWND> mainWindows;  // in walk order; none while starting
    InstanceWay way = InstanceWay::None;
    NoWayBecause because = NoWayBecause::Nothing;
    bool leftover = false;  // every main window of it is a leftover's
};

// Every instance of this account, leftovers included, in the order the
// picture met them (windows first, then windowless processes of the
// registered executable), and how each can be reached: the instances a
// change must reach, not only the one the decision picks. table: what
// asking the table gave (NotAsked: no instance is taken as the table's).
std::vector<AccountInstance> InstancesOfAccount(const SessionInstances& instances, const TableOutcome& table);

}  // namespace addin
