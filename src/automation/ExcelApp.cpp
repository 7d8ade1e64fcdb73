#include "automation/ExcelApp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "automation/ApplicationNotResponding.h"
#include "automation/BusyRetry.h"
#include "automation/InstanceSurvey.h"
#include "automation/SessionInstances.h"
#include "files/AddInFile.h"
#include "files/AddInNames.h"
#include "files/RegisteredApplication.h"
#include "windows/ExcelWindows.h"
#include "windows/StartedProcess.h"

namespace addin {

namespace {

const wchar_t applicationProgId[] = L"Excel.Application";

// How long Connect waits between two looks at a user's instance that is
// still starting.
const DWORD startingPollMs = 500;

// The window a Hwnd read names: a VT_I4, since window handles keep to 32
// significant bits, signed, also in 64-bit processes.
HWND ReadApplicationWindow(const DispatchPtr& application)
{
    const std::int32_t handle = ToInt(GetProperty(application, L"Hwnd"));
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(handle));
}

// What the table's instance says of its main window. While this account
// shows answering windows there is another way to the user's instance, so
// the read is made once: refused as busy, it is not sent again, and the
// instance is let go. Otherwise a busy refusal is sent again like every
// call and, past the limit, ends the command as every call's does.
TableWindow ReadTableWindow(const DispatchPtr& application, bool once)
{
    TableWindow table;
    try {
        std::optional<BusyRetry> noRetry;
        if (once) {
            noRetry.emplace(0);
        }
        const HWND window = ReadApplicationWindow(application);
        DWORD processId = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &processId) != 0 && processId != 0) {
            table.read = true;
            table.processId = processId;
            table.visible = IsWindowVisible(window) != FALSE;
        }
    } catch (const _com_error& error) {
        if (!once && IsBusyRejection(error.Error())) {
            throw;
        }
    }
    return table;
}

// The instance registered as running, when the survey says it is the one to
// use; null otherwise (none there, or let go). Only MK_E_UNAVAILABLE says
// there is none; the lookup and the query have no side effects, so a busy
// refusal of either is sent again, and any other failure ends the command:
// guessing "none" would start a second instance beside the user's.
DispatchPtr FromRunningObjectTable(const CLSID& classId, const SessionInstances& instances, DWORD& processId)
{
    DispatchPtr application;
    UnknownPtr running;
    HRESULT hr = SendRetryingBusy([&] { return GetActiveObject(classId, nullptr, running.put()); });
    if (hr == MK_E_UNAVAILABLE) {
        return application;
    }
    if (FAILED(hr) || running.get() == nullptr) {
        RaiseComError(FAILED(hr) ? hr : E_POINTER);
    }
    hr = SendRetryingBusy([&] { return running.get()->QueryInterface(IID_IDispatch, application.put_void()); });
    if (FAILED(hr) || !application) {
        RaiseComError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    // Office lists only its first instance, so the table's may be a hidden
    // one a script left behind while the user's shows its window.
    const TableWindow table = ReadTableWindow(application, HasAnsweringVisibleWindow(instances));
    if (!TakesTableInstance(instances, table)) {
        application.reset();
    }
    processId = table.read ? table.processId : 0;
    return application;
}

// Waits a moment for a user's instance that is starting, charged to the busy
// limit; false when nothing of it is left.
bool WaitForStartingInstance() noexcept
{
    BusyRetry* const busyRetry = BusyRetry::Current();
    const DWORD wait = busyRetry != nullptr ? busyRetry->TakeWait(startingPollMs) : 0;
    if (wait == 0) {
        return false;
    }
    PauseDispatchingMessages(wait);
    return true;
}

// How long ending a started instance waits for it to be gone.
const DWORD endWaitMs = 1000;

}  // namespace

std::wstring ExecutableImage()
{
    const std::wstring executable = RegisteredServerExecutable(HKEY_CLASSES_ROOT, applicationProgId);
    return executable.empty() ? std::wstring() : std::wstring(AddInFileName(executable));
}

HRESULT FromWorkbookWindow(HWND mainWindow, DispatchPtr& application)
{
    const HWND workbookWindow = FindWorkbookWindow(mainWindow);
    if (workbookWindow == nullptr) {
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    DispatchPtr window;
    const HRESULT hr = SendRetryingBusy([&] { return RequestNativeObjectModel(workbookWindow, window.put_void()); });
    if (FAILED(hr) || !window) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    try {
        application = ToDispatch(GetProperty(window, L"Application"));
    } catch (const _com_error& error) {
        application.reset();
        return error.Error();
    }
    return application ? S_OK : E_NOINTERFACE;
}

ExcelApp::~ExcelApp()
{
    if (quitOnRelease && application) {
        QuitApplication();
    }
    application.reset();
}

bool ExcelApp::Connect()
{
    application.reset();
    reached = Reached::None;
    reachedProcessId = 0;
    quitOnRelease = false;
    CLSID classId = {};
    const HRESULT resolved = CLSIDFromProgID(applicationProgId, &classId);
    if (FAILED(resolved)) {
        // Not installed: there is nothing to attach to or start.
        quitOnRelease = true;
        connectFailure = resolved;
        return false;
    }
    connectFailure = S_OK;
    // A user's instance, wherever one is found, is the one whose add-in list
    // counts: it writes that list when it closes. Every way to an instance
    // is checked against one picture of the session's instances.
    const std::wstring image = ExecutableImage();
    for (;;) {
        const SessionInstances instances = SurveySession(image);
        picture = instances;
        // Not knowing whether a user's window is there is no answer to start
        // on: the walk's failure ends the command.
        if (FAILED(instances.walkFailure)) {
            RaiseComError(instances.walkFailure);
        }
        if (MayAskTable(instances)) {
            DispatchPtr found = FromRunningObjectTable(classId, instances, reachedProcessId);
            if (found) {
                application = std::move(found);
                reached = Reached::RunningObjectTable;
                return true;
            }
        }
        // A user's instance out of the table: a freshly started one may not
        // be listed yet, and the table keeps integrity levels apart. Its
        // visible main window answers a caller of the same or a higher level.
        WindowAttempts attempts;
        HRESULT lastBusy = S_OK;
        for (const HWND mainWindow : WindowsToTry(instances)) {
            DispatchPtr found;
            const HRESULT hr = FromWorkbookWindow(mainWindow, found);
            if (SUCCEEDED(hr)) {
                application = std::move(found);
                reachedProcessId = WindowProcessId(mainWindow);
                reached = Reached::Window;
                return true;
            }
            if (IsBusyRejection(hr)) {
                attempts.busy = true;
                lastBusy = hr;
            } else {
                attempts.refused = true;
            }
        }
        switch (Decide(instances, attempts)) {
        case Verdict::Busy:
            RaiseComError(lastBusy);
        case Verdict::NotResponding:
            throw ApplicationNotResponding();
        case Verdict::Unreachable:
            throw ApplicationUnreachable();
        case Verdict::WaitForStarting:
            if (!WaitForStartingInstance()) {
                throw ApplicationNotResponding();
            }
            break;
        case Verdict::Start:
            return StartApplication(classId, image);
        }
    }
}

bool ExcelApp::StartApplication(const CLSID& classId, const std::wstring& image)
{
    quitOnRelease = true;
    // The instance a start gives is told by the processes that ran before
    // it, never by the clock.
    ProcessesBefore& before = startedBefore;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &startedSession)) {
        before.Take(image, startedSession);
    }
    UnknownPtr started;
    HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(started.put()));
    if (FAILED(hr)) {
        connectFailure = hr;
        return false;
    }
    // A query has no side effects, so a busy refusal of it is sent again.
    auto queryDispatch = [&] {
        return SendRetryingBusy([&] { return started.get()->QueryInterface(IID_IDispatch, application.put_void()); });
    };
    hr = OleRun(started.get());
    if (SUCCEEDED(hr)) {
        hr = queryDispatch();
    }
    if (FAILED(hr) || !application) {
        // Started but not usable: still never left behind. A busy refusal may
        // have used up the budget, so the query for the Quit gets it afresh,
        // as the Quit does. When no IDispatch can be had at all, releasing
        // every reference is what is left: an instance started by automation
        // ends when its last reference is released.
        if (BusyRetry* const busyRetry = BusyRetry::Current()) {
            busyRetry->Renew();
        }
        if (SUCCEEDED(queryDispatch()) && application) {
            QuitApplication();
        }
        application.reset();
        quitOnRelease = true;
        connectFailure = FAILED(hr) ? hr : E_NOINTERFACE;
        return false;
    }
    reached = Reached::Started;
    HWND window = nullptr;
    bool windowRead = false;
    try {
        window = ReadApplicationWindow(application);
        windowRead = true;
    } catch (const _com_error&) {
    }
    DWORD processId = 0;
    UniqueHandle process = before.OpenNewOwner(window, processId);
    if (process) {
        startedProcess = std::move(process);
        startedProcessId = processId;
    }
    reachedProcessId = processId;
    // Its process cannot be ended at the limit then: the log says so.
    startedUnidentified = !windowRead || !before.Known();
    AddWorkbook();
    return true;
}

DWORD ExcelApp::EndStartedInstance() noexcept
{
    // The id is published only after the handle is in place, and neither
    // changes again while this object lives.
    const DWORD processId = startedProcessId.load();
    // One that accepted its Quit may be writing the user's add-in list now:
    // an end by force could lose that list, other add-ins included.
    if (processId == 0 || quitAccepted.load() || !TerminateAndWait(startedProcess.get(), endWaitMs)) {
        return 0;
    }
    return processId;
}

DWORD ExcelApp::ReachedProcessId() const noexcept
{
    return reachedProcessId;
}

Reached ExcelApp::HowReached() const noexcept
{
    return reached;
}

const DispatchPtr& ExcelApp::Application() const
{
    if (!application) {
        RaiseComError(FAILED(connectFailure) ? connectFailure : E_POINTER);
    }
    return application;
}

DispatchPtr ExcelApp::GetWorkbooks() const
{
    return ToDispatch(GetProperty(Application(), L"Workbooks"));
}

DispatchPtr ExcelApp::AddWorkbook() const
{
    DispatchPtr workbooks = GetWorkbooks();
    // Add is requested as a property get, which the application answers with
    // a new workbook just as it does a method call.
    return ToDispatch(GetProperty(workbooks, L"Add"));
}

bool ExcelApp::QuitStartedInstance() noexcept
{
    return !(quitOnRelease && application) || QuitApplication();
}

ExcelApp::QuitStep ExcelApp::QuitAndRelease() noexcept
{
    if (!(quitOnRelease && application)) {
        return QuitStep::NotStarted;
    }
    // Claimed before the call: an instance may be closing, and writing its
    // list, before its Quit has returned, so the time limit leaves one whose
    // Quit is still out alone. A failed Quit gives the claim back.
    quitAccepted = true;
    const bool quit = QuitApplication();
    if (!quit) {
        quitAccepted = false;
    }
    application.reset();
    return quit ? QuitStep::Accepted : QuitStep::Failed;
}

bool ExcelApp::IdentifyStartedProcess() noexcept
{
    if (startedProcessId.load() != 0) {
        return true;
    }
    if (reached != Reached::Started) {
        return false;
    }
    DWORD processId = 0;
    UniqueHandle process;
    try {
        process = startedBefore.OpenSoleNew(startedSession, processId);
    } catch (...) {
        return false;
    }
    if (!process) {
        return false;
    }
    startedProcess = std::move(process);
    startedProcessId = processId;
    return true;
}

bool ExcelApp::QuitApplication() noexcept
{
    quitOnRelease = false;
    // A hidden instance left running is worse than a longer wait, so a busy
    // application gets the whole limit again for its Quit.
    if (BusyRetry* const busyRetry = BusyRetry::Current()) {
        busyRetry->Renew();
    }
    try {
        CallMethod(application, L"Quit");
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace addin
