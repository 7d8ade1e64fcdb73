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

// What the table's instance says of its main window. Sent once when
// retryBusy is false (another way is there to try first), else a busy
// refusal is sent again while the busy limit lasts. A read that fails,
// reads as no window, or names a window without a process is a failed one.
TableOutcome ReadTableWindow(const DispatchPtr& application, bool retryBusy, HRESULT& busy)
{
    TableOutcome table;
    table.waited = retryBusy;
    table.read = TableRead::Failed;
    try {
        std::optional<BusyRetry> noRetry;
        if (!retryBusy) {
            noRetry.emplace(0);
        }
        const HWND window = ReadApplicationWindow(application);
        DWORD processId = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &processId) != 0 && processId != 0) {
            table.read = TableRead::Window;
            table.processId = processId;
            table.visible = IsWindowVisible(window) != FALSE;
        }
    } catch (const _com_error& error) {
        if (IsBusyRejection(error.Error())) {
            table.read = TableRead::Busy;
            busy = error.Error();
        }
    }
    return table;
}

// Asks the table for the instance registered as running, held in found,
// and what it says of its window. Only MK_E_UNAVAILABLE says there is none;
// the lookup and the query have no side effects, so a busy refusal of either
// is sent again, and any other failure ends the command: guessing "none"
// would start a second instance beside the user's.
TableOutcome AskTable(const CLSID& classId, bool retryBusy, DispatchPtr& found, HRESULT& busy)
{
    found.reset();
    TableOutcome table;
    table.waited = retryBusy;
    UnknownPtr running;
    HRESULT hr = SendRetryingBusy([&] { return GetActiveObject(classId, nullptr, running.put()); });
    if (hr == MK_E_UNAVAILABLE) {
        table.read = TableRead::Empty;
        return table;
    }
    if (FAILED(hr) || running.get() == nullptr) {
        RaiseComError(FAILED(hr) ? hr : E_POINTER);
    }
    hr = SendRetryingBusy([&] { return running.get()->QueryInterface(IID_IDispatch, found.put_void()); });
    if (FAILED(hr) || !found) {
        RaiseComError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return ReadTableWindow(found, retryBusy, busy);
}

// Waits a moment before the picture is taken again, charged to the busy
// limit; false when nothing of the limit is left.
bool WaitAMoment() noexcept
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

// Ends the command with the line: the busy line carries the refusal.
[[noreturn]] void RaiseLine(Line line, HRESULT busy)
{
    switch (line) {
    case Line::Busy:
        RaiseComError(busy);
    case Line::NotResponding:
        throw ApplicationNotResponding();
    case Line::Unreachable:
        break;
    }
    throw ApplicationUnreachable();
}

}  // namespace

std::wstring ExecutableImage()
{
    const std::wstring executable = RegisteredServerExecutable(HKEY_CLASSES_ROOT, applicationProgId);
    return executable.empty() ? std::wstring() : std::wstring(AddInFileName(executable));
}

// The application behind one main window, through its workbook window's
// Window object, which is released before this returns. Its thread is
// probed first: the object model is asked for with a message that has no
// time-out, and an instance may have hung since the survey. The probe is
// charged to the busy limit. Sent through AccessibleObjectFromWindow rather
// than a timed WM_GETOBJECT: an answer that comes after the time-out has
// already added a reference inside the instance that nobody would release,
// and it would keep the user's instance running after they close it.
std::optional<WindowResult> FromWorkbookWindow(HWND mainWindow, DispatchPtr& application, HRESULT& busy)
{
    const DWORD probeStarted = GetTickCount();
    const Probe probe = ProbeWindow(mainWindow, probeTimeoutMs);
    if (BusyRetry* const busyRetry = BusyRetry::Current()) {
        busyRetry->TakeWait(GetTickCount() - probeStarted);
    }
    if (probe == Probe::NoAnswer) {
        return WindowResult::Hung;
    }
    if (probe == Probe::Gone) {
        return WindowResult::Gone;
    }
    const HWND workbookWindow = probe == Probe::Answered ? FindWorkbookWindow(mainWindow) : nullptr;
    if (workbookWindow == nullptr) {
        return WindowResult::NoWorkbookWindow;
    }
    DispatchPtr window;
    HRESULT hr = SendRetryingBusy([&] { return RequestNativeObjectModel(workbookWindow, window.put_void()); });
    if (SUCCEEDED(hr) && window) {
        try {
            application = ToDispatch(GetProperty(window, L"Application"));
            hr = application ? S_OK : E_NOINTERFACE;
        } catch (const _com_error& error) {
            application.reset();
            hr = error.Error();
        }
    }
    if (SUCCEEDED(hr) && application) {
        return std::nullopt;
    }
    if (IsBusyRejection(hr)) {
        busy = hr;
        return WindowResult::Busy;
    }
    return WindowResult::Refused;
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
    // counts: it writes that list when it closes. Next decides every step
    // from one picture of the session's instances and what came of the
    // steps before; this loop only carries them out.
    const std::wstring image = ExecutableImage();
    HRESULT busy = RPC_E_CALL_REJECTED;  // the last busy refusal, for the busy line
    for (;;) {
        picture = SurveySession(image);
        const SessionInstances& instances = picture;
        // Not knowing whether a user's window is there is no answer to start
        // on: the walk's failure ends the command.
        if (FAILED(instances.walkFailure)) {
            RaiseComError(instances.walkFailure);
        }
        Outcomes outcomes;
        table = TableOutcome();
        DispatchPtr tableInstance;
        bool lookAgain = false;
        while (!lookAgain) {
            const Step step = Next(instances, outcomes);
            if (step.action != Action::AskTable && step.action != Action::TakeTable) {
                tableInstance.reset();  // let go
            }
            switch (step.action) {
            case Action::AskTable:
                outcomes.table = AskTable(classId, step.retryBusy, tableInstance, busy);
                table = outcomes.table;
                break;
            case Action::TakeTable:
                application = std::move(tableInstance);
                reachedProcessId = table.read == TableRead::Window ? table.processId : 0;
                reached = Reached::RunningObjectTable;
                return true;
            case Action::TryWindows:
                for (const HWND mainWindow : step.windows) {
                    DispatchPtr found;
                    const std::optional<WindowResult> result = FromWorkbookWindow(mainWindow, found, busy);
                    if (!result) {
                        application = std::move(found);
                        reachedProcessId = WindowProcessId(mainWindow);
                        reached = Reached::Window;
                        return true;
                    }
                    outcomes.windows.push_back(WindowOutcome{mainWindow, *result});
                }
                break;
            case Action::Wait:
                if (!WaitAMoment()) {
                    RaiseLine(step.line, busy);
                }
                lookAgain = true;
                break;
            case Action::Start:
                return StartApplication(classId, image);
            case Action::End:
                RaiseLine(step.line, busy);
            }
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
        // Started but not usable: still never left behind. Its window cannot
        // be asked, so its process is not told. A busy refusal may have used
        // up the budget, so the query for the Quit gets it afresh, as the
        // Quit does. When no IDispatch can be had at all, releasing every
        // reference is what is left: an instance started by automation ends
        // when its last reference is released.
        NoteStartedUnidentified();
        if (BusyRetry* const busyRetry = BusyRetry::Current()) {
            busyRetry->Renew();
        }
        if (SUCCEEDED(queryDispatch()) && application && !QuitApplication() && notes != nullptr) {
            notes->QuitFailed();
        }
        application.reset();
        quitOnRelease = true;
        connectFailure = FAILED(hr) ? hr : E_NOINTERFACE;
        return false;
    }
    reached = Reached::Started;
    // A window read as none is no window: its process is not told either.
    HWND window = nullptr;
    try {
        window = ReadApplicationWindow(application);
    } catch (const _com_error&) {
    }
    if (window == nullptr || !before.Known()) {
        // The time limit cannot end it: said now, so a run ended at any
        // later point still logs it.
        NoteStartedUnidentified();
    } else if (before.RanBefore(WindowProcessId(window))) {
        // A class registered for many clients: the start joined a server
        // another program holds. Not ours to give a workbook, quit or end.
        quitOnRelease = false;
        reached = Reached::Joined;
        reachedProcessId = WindowProcessId(window);
        return true;
    }
    DWORD processId = 0;
    UniqueHandle process = before.OpenNewOwner(window, processId);
    if (process) {
        startedProcess = std::move(process);
        startedProcessId = processId;
    } else if (!startedUnidentified) {
        // The window was read, but its process could not be opened as new.
        NoteStartedUnidentified();
    }
    reachedProcessId = processId;
    AddWorkbook();
    return true;
}

void ExcelApp::NoteStartedUnidentified() noexcept
{
    startedUnidentified = true;
    if (notes != nullptr) {
        notes->StartedUnidentified();
    }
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
    // Pending while it is out: a run the time limit ends meanwhile logs it
    // as failed, since the instance may not write its add-in list either.
    if (notes != nullptr) {
        notes->QuitPending(true);
    }
    bool quit = true;
    try {
        CallMethod(application, L"Quit");
    } catch (...) {
        quit = false;
    }
    if (notes != nullptr) {
        notes->QuitPending(false);
    }
    return quit;
}

}  // namespace addin
