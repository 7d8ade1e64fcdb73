#include "automation/ExcelApp.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "automation/ApplicationNotResponding.h"
#include "automation/BusyRetry.h"
#include "windows/ExcelWindows.h"
#include "windows/ProcessFacts.h"
#include "windows/StartedProcess.h"

namespace addin {

namespace {

const wchar_t applicationProgId[] = L"Excel.Application";

// How long one window gets to answer the probe, and how often one that did
// not is asked again.
const DWORD probeTimeoutMs = 2000;
const DWORD probeIntervalMs = 1000;

// The visible main windows of this desktop, as they stand before any way to
// an instance is tried.
struct VisibleWindows {
    HRESULT walkFailure = S_OK;     // the walk itself failed: nothing below is known
    std::vector<HWND> answering;    // this account's that answered the probe, in walk order
    bool someNotResponding = false; // this account's that never answered within the limit
    bool someOtherAccount = false;  // another account's: never probed nor tried

    // Whether a user's instance may be showing its window.
    bool MayExist() const noexcept
    {
        return FAILED(walkFailure) || !answering.empty() || someNotResponding || someOtherAccount;
    }
};

// Walks the visible main windows and probes this account's. A window that
// does not answer is probed again about once a second while the busy limit
// lasts: an instance loading at logon stalls for a while and must still be
// reached. The probing's time is charged to that limit, which the command's
// busy calls share. Another account's instance is never the one whose add-in
// list counts, and whether its calls would succeed depends on its security,
// so its windows are only noted.
VisibleWindows SurveyVisibleWindows()
{
    VisibleWindows survey;
    std::vector<HWND> windows;
    if (!FindVisibleExcelMainWindows(windows)) {
        const DWORD error = GetLastError();
        survey.walkFailure = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
        return survey;
    }
    std::vector<HWND> ours;
    for (const HWND window : windows) {
        const DWORD processId = WindowProcessId(window);
        if (processId == 0) {
            continue;  // closed since the walk
        }
        if (RunsAsThisAccount(processId)) {
            ours.push_back(window);
        } else {
            survey.someOtherAccount = true;
        }
    }
    BusyRetry* const busyRetry = BusyRetry::Current();
    const DWORD limitMs = busyRetry != nullptr ? busyRetry->LeftMs() : 0;
    const DWORD started = GetTickCount();
    std::vector<bool> answered(ours.size(), false);
    bool waited = false;
    for (;;) {
        const DWORD roundStarted = GetTickCount();
        bool allAnswered = true;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!answered[i]) {
                answered[i] = AnswersMessages(ours[i], probeTimeoutMs);
                allAnswered = allAnswered && answered[i];
            }
        }
        // The next round starts an interval after this one did, or as this
        // one ends when its waits took longer; none starts past the limit.
        const DWORD roundMs = GetTickCount() - roundStarted;
        const DWORD nextRoundAt = (roundStarted - started) + (roundMs > probeIntervalMs ? roundMs : probeIntervalMs);
        if (allAnswered || nextRoundAt >= limitMs) {
            break;
        }
        waited = true;
        if (roundMs < probeIntervalMs) {
            PauseDispatchingMessages(probeIntervalMs - roundMs);
        }
    }
    if (waited) {
        busyRetry->TakeWait(GetTickCount() - started);
    }
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (answered[i]) {
            survey.answering.push_back(ours[i]);
        } else {
            survey.someNotResponding = true;
        }
    }
    return survey;
}

// What one way to a user's instance found.
struct Found {
    DispatchPtr application;  // null: none there
    bool visible = true;      // its main window shows
};

// Whether the instance shows its main window. Only a plain "no" counts as
// hidden: an instance that cannot tell is taken for the user's, as it was
// before the question was asked. A busy refusal is sent again like every
// call and, past the limit, ends the command as every call's does.
bool ShowsItsWindow(const DispatchPtr& application)
{
    try {
        const VariantValue visible = GetProperty(application, L"Visible");
        return visible.Type() != VT_BOOL || V_BOOL(&visible.get()) != VARIANT_FALSE;
    } catch (const _com_error& error) {
        if (IsBusyRejection(error.Error())) {
            throw;
        }
        return true;
    }
}

// The instance registered as running. Only MK_E_UNAVAILABLE says there is
// none; the lookup and the query have no side effects, so a busy refusal of
// either is sent again, and any other failure ends the command: guessing
// "none" would start a second instance beside the user's. A hung instance is
// nearly always in the table too, and there the lookup's interface query
// waits out the whole call limit: while a window does not answer, the table
// is not asked.
Found FromRunningObjectTable(const CLSID& classId, const VisibleWindows& windows)
{
    Found found;
    if (windows.someNotResponding) {
        return found;
    }
    UnknownPtr running;
    HRESULT hr = SendRetryingBusy([&] { return GetActiveObject(classId, nullptr, running.put()); });
    if (hr == MK_E_UNAVAILABLE) {
        return found;
    }
    if (FAILED(hr) || running.get() == nullptr) {
        RaiseComError(FAILED(hr) ? hr : E_POINTER);
    }
    hr = SendRetryingBusy([&] { return running.get()->QueryInterface(IID_IDispatch, found.application.put_void()); });
    if (FAILED(hr) || !found.application) {
        RaiseComError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    found.visible = ShowsItsWindow(found.application);
    return found;
}

// The application behind one main window, through its workbook window's
// Window object, which is released before this returns. S_OK when reached,
// else why not: the caller tries the next window.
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

// A user's instance that is not in the table: a freshly started one may not
// be listed yet, and the table keeps integrity levels apart. Its visible main
// window answers a caller of the same or a higher level. Hidden main windows
// belong to instances started for automation and are left alone.
Found FromVisibleWindow(const CLSID&, const VisibleWindows& windows)
{
    // Not knowing whether a user's window is there is no answer to start
    // on: the walk's failure ends the command.
    if (FAILED(windows.walkFailure)) {
        RaiseComError(windows.walkFailure);
    }
    Found found;
    if (!windows.MayExist()) {
        return found;
    }
    if (windows.answering.empty() && windows.someNotResponding) {
        throw ApplicationNotResponding();
    }
    // Busy is the answer only when it is all that stood in the way: then
    // waiting helps, and other advice would mislead.
    bool onlyBusy = !windows.someNotResponding && !windows.someOtherAccount;
    HRESULT lastBusy = S_OK;
    for (const HWND mainWindow : windows.answering) {
        const HRESULT hr = FromWorkbookWindow(mainWindow, found.application);
        if (SUCCEEDED(hr)) {
            return found;
        }
        if (IsBusyRejection(hr)) {
            lastBusy = hr;
        } else {
            onlyBusy = false;
        }
    }
    if (onlyBusy && FAILED(lastBusy)) {
        RaiseComError(lastBusy);
    }
    throw ApplicationUnreachable();
}

// The ways to a user's running instance, in the order they are tried.
// Starting an instance comes after all of them.
struct UserInstanceWay {
    Reached reached;
    // Null application: none there. Raises to stop the command.
    Found (*attach)(const CLSID& classId, const VisibleWindows& windows);
};
const UserInstanceWay userInstanceWays[] = {
    {Reached::RunningObjectTable, &FromRunningObjectTable},
    {Reached::Window, &FromVisibleWindow},
};

// How long ending a started instance waits for it to be gone.
const DWORD endWaitMs = 1000;

// The process of the instance a start gave, found through its main window.
// Kept only when it was created after the start began: a start can join a
// server that was running already (a class registered for many clients),
// and that one is not this run's to end. None when the window cannot be read.
UniqueHandle StartedProcessOf(const DispatchPtr& application, const FILETIME& startBegan, DWORD& processId)
{
    processId = 0;
    HWND window = nullptr;
    try {
        // A VT_I4: window handles keep to 32 significant bits, signed, also
        // in 64-bit processes.
        const std::int32_t handle = ToInt(GetProperty(application, L"Hwnd"));
        window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(handle));
    } catch (const _com_error&) {
        return UniqueHandle();
    }
    return OpenProcessCreatedSince(window, startBegan, processId);
}

}  // namespace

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
    // counts: it writes that list when it closes.
    const VisibleWindows windows = SurveyVisibleWindows();
    for (const UserInstanceWay& way : userInstanceWays) {
        Found found = way.attach(classId, windows);
        if (!found.application) {
            continue;
        }
        // A hidden instance was started for automation, by a script or by a
        // run that ended at its limit. Beside a user's visible one it is
        // released, and the next way looks for that one.
        if (!found.visible && windows.MayExist()) {
            continue;
        }
        application = std::move(found.application);
        reached = way.reached;
        return true;
    }
    return StartApplication(classId);
}

bool ExcelApp::StartApplication(const CLSID& classId)
{
    quitOnRelease = true;
    FILETIME startBegan = {};
    GetSystemTimeAsFileTime(&startBegan);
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
    DWORD processId = 0;
    UniqueHandle process = StartedProcessOf(application, startBegan, processId);
    if (process) {
        startedProcess = std::move(process);
        startedProcessId = processId;
    }
    AddWorkbook();
    return true;
}

DWORD ExcelApp::EndStartedInstance() noexcept
{
    // The id is published only after the handle is in place, and neither
    // changes again while this object lives.
    const DWORD processId = startedProcessId.load();
    if (processId == 0 || !TerminateAndWait(startedProcess.get(), endWaitMs)) {
        return 0;
    }
    return processId;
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
