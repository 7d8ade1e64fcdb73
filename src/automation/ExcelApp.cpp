#include "automation/ExcelApp.h"

#include <vector>

#include "automation/BusyRetry.h"
#include "windows/ExcelWindows.h"
#include "windows/StartedProcess.h"

namespace addin {

namespace {

const wchar_t applicationProgId[] = L"Excel.Application";

// The instance registered as running. Only MK_E_UNAVAILABLE says there is
// none; the lookup and the query have no side effects, so a busy refusal of
// either is sent again, and any other failure ends the command: guessing
// "none" would start a second instance beside the user's.
bool FromRunningObjectTable(const CLSID& classId, DispatchPtr& application)
{
    UnknownPtr running;
    HRESULT hr = SendRetryingBusy([&] { return GetActiveObject(classId, nullptr, running.put()); });
    if (hr == MK_E_UNAVAILABLE) {
        return false;
    }
    if (FAILED(hr) || running.get() == nullptr) {
        RaiseComError(FAILED(hr) ? hr : E_POINTER);
    }
    hr = SendRetryingBusy([&] { return running.get()->QueryInterface(IID_IDispatch, application.put_void()); });
    if (FAILED(hr) || !application) {
        RaiseComError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return true;
}

// The application behind one main window, through its workbook window's
// Window object, which is released before this returns. False on any
// failure: the caller tries the next window.
bool FromWorkbookWindow(HWND mainWindow, DispatchPtr& application)
{
    const HWND workbookWindow = FindWorkbookWindow(mainWindow);
    if (workbookWindow == nullptr) {
        return false;
    }
    DispatchPtr window;
    const HRESULT hr = SendRetryingBusy([&] { return RequestNativeObjectModel(workbookWindow, window.put_void()); });
    if (FAILED(hr) || !window) {
        return false;
    }
    try {
        application = ToDispatch(GetProperty(window, L"Application"));
    } catch (const _com_error&) {
        application.reset();
    }
    return static_cast<bool>(application);
}

// A user's instance that is not in the table: a freshly started one may not
// be listed yet, and the table keeps integrity levels apart. Its visible main
// window answers a caller of the same or a higher level. Hidden main windows
// belong to instances started for automation and are left alone.
bool FromVisibleWindow(const CLSID&, DispatchPtr& application)
{
    std::vector<HWND> mainWindows;
    if (!FindVisibleExcelMainWindows(mainWindows)) {
        // Not knowing whether a user's window is there is no answer to start
        // on: the walk's failure ends the command.
        const DWORD error = GetLastError();
        RaiseComError(error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL);
    }
    if (mainWindows.empty()) {
        return false;
    }
    for (const HWND mainWindow : mainWindows) {
        if (FromWorkbookWindow(mainWindow, application)) {
            return true;
        }
    }
    throw ApplicationUnreachable();
}

// The ways to a user's running instance, in the order they are tried; the
// first that gives one wins. Starting an instance comes after all of them.
struct UserInstanceWay {
    Reached reached;
    bool (*attach)(const CLSID& classId, DispatchPtr& application);  // false: none there; raises to stop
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
    for (const UserInstanceWay& way : userInstanceWays) {
        if (way.attach(classId, application)) {
            reached = way.reached;
            return true;
        }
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
