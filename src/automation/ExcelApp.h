#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "automation/ApplicationNotResponding.h"
#include "automation/ApplicationUnreachable.h"
#include "automation/Dispatch.h"
#include "automation/SessionInstances.h"
#include "automation/StartedInstance.h"
#include "windows/Handles.h"
#include "windows/StartedProcess.h"

namespace addin {

// The registered executable's file name; empty when it cannot be read.
std::wstring ExecutableImage();

// The application behind one main window, through its workbook window's
// Window object, which is released before this returns; its thread is
// probed first. None when reached, else why not (busy: the refusal, for the
// busy line): the caller tries the next window.
std::optional<WindowResult> FromWorkbookWindow(HWND mainWindow, DispatchPtr& application, HRESULT& busy);

// How Connect came to the application it holds; Joined: a start gave a
// server that ran before it (a class registered for many clients), used as
// if attached; Registry: a command answered from the user's add-in list
// without reaching it at all.
enum class Reached { None, RunningObjectTable, Window, Started, Registry, Joined };

// The connection of one add-in command to the spreadsheet application's
// Application object. It attaches to a running instance, or starts one with
// a new workbook; an instance it started is asked to quit when it goes away,
// a running one never is. Which instance is the user's is decided from one
// survey of the session's instances (SessionInstances): Connect carries out
// the step Next gives, feeds back what came of it, and asks again; it takes
// a new survey only after a wait.
class ExcelApp final : public StartedInstance {
public:
    // Makes no COM call.
    ExcelApp() noexcept = default;
    // Works with an application the caller already holds, as if attached to
    // it: it is never asked to quit. Makes no COM call.
    explicit ExcelApp(DispatchPtr attached) noexcept : application(std::move(attached)) {}
    // Writes what it learns of an instance it starts to notes, which must
    // outlive it. Makes no COM call.
    explicit ExcelApp(StartedInstanceNotes& notes) noexcept : notes(&notes) {}
    ExcelApp(const ExcelApp&) = delete;
    ExcelApp& operator=(const ExcelApp&) = delete;
    // Quits a started application (failures swallowed), then releases it.
    ~ExcelApp();

    // True when an application is held afterwards, attached or started;
    // false when the application is not registered or could not be started
    // (Application() then raises why). Raises _com_error when looking for a
    // running instance failed other than by finding none (a busy refusal
    // included, whether from the table or from every window),
    // ApplicationUnreachable and ApplicationNotResponding; nothing is started
    // then. Raises from the workbook step of a start.
    bool Connect();

    // The application, for member calls. When Connect got none, raises the
    // failure that stopped it, so the command ends with that reason.
    const DispatchPtr& Application() const;

    DispatchPtr GetWorkbooks() const;
    DispatchPtr AddWorkbook() const;
    // Asks the application to quit; false when that failed. Never raises.
    bool QuitApplication() noexcept;

    // How the Quit of a started instance went.
    enum class QuitStep {
        NotStarted,  // no started instance is held: nothing was asked
        Accepted,    // it is closing; from now on it is never ended from here
        Failed,      // refused or failed: it is not closing, nor writing its list
    };
    // Quits a started instance and lets it go: its Quit, then the release
    // of the one reference held, since the application does not exit while
    // a client holds one. Never raises.
    QuitStep QuitAndRelease() noexcept;
    // The started instance's process, when known; borrowed, valid while this
    // object lives. Never one attached to or joined.
    HANDLE StartedProcess() const noexcept { return startedProcess.get(); }
    // For a started instance whose window did not tell its process: takes
    // the one new process of the registered executable since the start,
    // when there is exactly one. True when the process is known afterwards.
    bool IdentifyStartedProcess() noexcept;

    bool QuitOnRelease() const noexcept { return quitOnRelease; }
    // A start gave an instance whose process could not be told (its window
    // could not be read or read as none, no IDispatch to ask it, or the
    // processes before the start not listed): the time limit cannot end it.
    bool StartedUnidentified() const noexcept { return startedUnidentified; }
    Reached HowReached() const noexcept;
    // Every instance of this account as Connect's last picture and table
    // answer showed them, leftovers included; empty before Connect.
    std::vector<AccountInstance> InstancesSeen() const { return InstancesOfAccount(picture, table); }
    // The picture of the session's instances the last Connect decided on;
    // empty before one.
    const SessionInstances& Picture() const noexcept { return picture; }
    // The process of the instance held, as the way to it told it; 0 when
    // not known.
    DWORD ReachedProcessId() const noexcept;

    // Terminates the process of an instance this object started, when its
    // main window showed that process to be none of those of the registered
    // executable that ran before the start; never one attached to or joined.
    DWORD EndStartedInstance() noexcept override;

private:
    DispatchPtr application;      // the one reference to the application
    bool quitOnRelease = false;   // set once Connect has gone on to start one
    HRESULT connectFailure = S_OK;  // why the last Connect step gave nothing
    Reached reached = Reached::None;  // how application was got
    DWORD reachedProcessId = 0;       // the held instance's process, when known
    UniqueHandle startedProcess;      // the started instance's process, when known to be new
    std::atomic<DWORD> startedProcessId{0};  // set once startedProcess holds it
    bool startedUnidentified = false;        // started, its process not told
    SessionInstances picture;                // the last survey Connect took
    TableOutcome table;                      // what the table last gave on it
    StartedInstanceNotes* notes = nullptr;   // not owning: where a start's facts go; none: nowhere
    ProcessesBefore startedBefore;           // the executable's processes before the start
    DWORD startedSession = 0;                // the session they were listed in
    std::atomic<bool> quitAccepted{false};   // the started instance is closing: never ended

    // The last way: starts an instance and adds a workbook to it. image: the
    // registered executable's file name, empty when unknown. A start that
    // gave a server whose window's process ran before it is used as if
    // attached: no workbook, no Quit.
    bool StartApplication(const CLSID& classId, const std::wstring& image);
    void NoteStartedUnidentified() noexcept;
};

}  // namespace addin
