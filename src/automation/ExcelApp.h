#pragma once

#include <atomic>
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
// Window object, which is released before this returns. S_OK when reached,
// else why not: the caller tries the next window.
HRESULT FromWorkbookWindow(HWND mainWindow, DispatchPtr& application);

// How Connect came to the application it holds; Registry: a command answered
// from the user's add-in list without reaching it at all.
enum class Reached { None, RunningObjectTable, Window, Started, Registry };

// The connection of one add-in command to the spreadsheet application's
// Application object. It attaches to a running instance, or starts one with
// a new workbook; an instance it started is asked to quit when it goes away,
// a running one never is. Which instance is the user's is decided from one
// survey of the session's instances (SessionInstances): the running object
// table's instance is used only when its window's process is one of this
// account's answering visible instances (or when none shows), then those
// instances are tried through their windows; an instance is started only
// when no user's instance is there, hung, starting or out of reach.
class ExcelApp final : public StartedInstance {
public:
    // Makes no COM call.
    ExcelApp() noexcept = default;
    // Works with an application the caller already holds, as if attached to
    // it: it is never asked to quit. Makes no COM call.
    explicit ExcelApp(DispatchPtr attached) noexcept : application(std::move(attached)) {}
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

    // Quits a started application now, if one is held; false when its Quit
    // failed (its add-in list may then never be written). Never raises.
    bool QuitStartedInstance() noexcept;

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
    // could not be read, or the processes before the start not listed): the
    // time limit cannot end it.
    bool StartedUnidentified() const noexcept { return startedUnidentified; }
    Reached HowReached() const noexcept;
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
    SessionInstances picture;         // the survey Connect last decided on
    DWORD reachedProcessId = 0;       // the held instance's process, when known
    UniqueHandle startedProcess;      // the started instance's process, when known to be new
    std::atomic<DWORD> startedProcessId{0};  // set once startedProcess holds it
    bool startedUnidentified = false;        // started, its process not told
    ProcessesBefore startedBefore;           // the executable's processes before the start
    DWORD startedSession = 0;                // the session they were listed in
    std::atomic<bool> quitAccepted{false};   // the started instance is closing: never ended

    // The last way: starts an instance and adds a workbook to it. image: the
    // registered executable's file name, empty when unknown.
    bool StartApplication(const CLSID& classId, const std::wstring& image);
};

}  // namespace addin
