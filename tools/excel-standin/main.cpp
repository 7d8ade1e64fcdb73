// excel-standin: an out-of-process automation server that answers to the
// Excel.Application ProgID with just enough of the object model for the
// add-in tool, recording every call in a journal for tests and demos.
//
//   excel-standin /regserver <stateDir>   register the ProgID and class
//   excel-standin /unregserver            remove them again
//   excel-standin /state <dir> -Embedding launched by COM for CoCreateInstance
//   excel-standin /user /state <dir>      a user's own running instance
//   excel-standin /user /hidden /state <dir>  one left hidden by a script
//   (either user form may also carry /automation -Embedding, as an instance
//   started by automation and left behind has them, and serves no new client)

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string>

#include "AddInCode.h"
#include "AddInList.h"
#include "Objects.h"
#include "Persist.h"

namespace addin::standin {
namespace {

// {64C66FD9-1268-4DA3-8307-0119EB2012F9}
const CLSID kClsid
    = { 0x64c66fd9, 0x1268, 0x4da3, { 0x83, 0x07, 0x01, 0x19, 0xeb, 0x20, 0x12, 0xf9 } };
const wchar_t kClsidText[] = L"{64C66FD9-1268-4DA3-8307-0119EB2012F9}";
const wchar_t kProgId[] = L"Excel.Application";
// The version-dependent ProgID the application registers; its number names
// the version key of the user's settings (16.0).
const wchar_t kCurVer[] = L"Excel.Application.16";
const wchar_t kReadyEvent[] = L"addin-tool-standin-ready";

constexpr UINT kCheckHeld = WM_APP + 1;
constexpr UINT kRevokeClass = WM_APP + 2;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kSettleTimer = 2;
constexpr UINT_PTR kShowTimer = 3;
constexpr UINT_PTR kEndTimer = 4;
constexpr UINT_PTR kClosingTimer = 5;
constexpr ULONGLONG kIdleMs = 20000;
// A client that died holding references never releases them; stop anyway.
constexpr ULONGLONG kOrphanMs = 120000;

enum class Mode { Com, User, HiddenUser };

std::wstring ExePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size())
            return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buffer, nullptr);
    std::wstring full = (n > 0 && n < MAX_PATH * 4) ? std::wstring(buffer, n) : path;
    // A trailing backslash would escape the closing quote on the command line.
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    if (!full.empty() && full.back() == L':')
        full += L"\\.";
    return full;
}

bool SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(
            HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr)
        != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

bool DeleteTree(const std::wstring& key)
{
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());  // RegDeleteTree leaves the key itself
        return true;
    }
    return false;
}

bool Register(const std::wstring& stateDir)
{
    CreateDirectoryW(stateDir.c_str(), nullptr);
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
    const std::wstring command = L"\"" + ExePath() + L"\" /state \"" + stateDir + L"\"";
    return SetValue(kProgId, nullptr, L"Excel stand-in application")
        && SetValue(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText)
        && SetValue(std::wstring(kProgId) + L"\\CurVer", nullptr, kCurVer)
        && SetValue(kCurVer, nullptr, L"Excel stand-in application")
        && SetValue(std::wstring(kCurVer) + L"\\CLSID", nullptr, kClsidText)
        && SetValue(clsidKey, nullptr, L"Excel stand-in application")
        && SetValue(clsidKey + L"\\ProgID", nullptr, kProgId)
        && SetValue(clsidKey + L"\\LocalServer32", nullptr, command);
}

bool Unregister()
{
    bool progId = DeleteTree(kProgId);
    bool curVer = DeleteTree(kCurVer);
    bool clsid = DeleteTree(std::wstring(L"CLSID\\") + kClsidText);
    return progId && curVer && clsid;
}

// Hands out the one Application object, to the first caller only.
class ClassFactory final : public IClassFactory {
public:
    ClassFactory(IDispatch* application, HWND window, bool multipleUse)
        : application_(application)
        , window_(window)
        , multipleUse_(multipleUse)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process; no counting needed.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Each CoCreateInstance starts its own process, as with the
        // application, unless this one serves every client.
        if (!multipleUse_)
            PostMessageW(window_, kRevokeClass, 0, 0);
        return application_->QueryInterface(riid, object);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    IDispatch* application_;
    HWND window_;
    bool multipleUse_;
};

// Turns automation calls away while the application is busy, as the real one
// does from its own message filter. The run-time's own calls (reference
// counting, activation) always go through, or no client could even connect.
class BusyFilter final : public IMessageFilter {
public:
    BusyFilter(ULONGLONG& busyUntil, DWORD& busyPendingMs, const bool& everything, const bool& queries, Host& host)
        : busyUntil_(busyUntil)
        , busyPendingMs_(busyPendingMs)
        , everything_(everything)
        , queries_(queries)
        , host_(host)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMessageFilter)) {
            *object = static_cast<IMessageFilter*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process; no counting needed.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(DWORD) HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO call) override
    {
        if (!call)
            return SERVERCALL_ISHANDLED;
        const bool dispatch = IsEqualIID(call->iid, IID_IDispatch);
        // The busy time starts with the first call it would turn away, so
        // that a client slowed down (a loaded machine, a slow start) still
        // meets all of it.
        if (busyPendingMs_ > 0 && (dispatch || everything_ || (queries_ && IsQuery(*call)))) {
            busyUntil_ = GetTickCount64() + busyPendingMs_;
            busyPendingMs_ = 0;
        }
        if (GetTickCount64() >= busyUntil_)
            return SERVERCALL_ISHANDLED;
        if (!dispatch)
            return everything_ || (queries_ && IsQuery(*call)) ? RejectOther(*call)
                                                               : static_cast<DWORD>(SERVERCALL_ISHANDLED);
        std::string method;
        switch (call->wMethod) {
        case 5:
            method = "GetIDsOfNames";
            break;
        case 6:
            method = "Invoke";
            break;
        default:
            method = std::to_string(call->wMethod);
        }
        host_.Log("reject IDispatch." + method);
        return SERVERCALL_REJECTED;
    }
    // The stand-in calls out to no one.
    STDMETHODIMP_(DWORD) RetryRejectedCall(HTASK, DWORD, DWORD) override
    {
        return static_cast<DWORD>(-1);
    }
    STDMETHODIMP_(DWORD) MessagePending(HTASK, DWORD, DWORD) override
    {
        return PENDINGMSG_WAITDEFPROCESS;
    }

private:
    // Busy in every way: the run-time's own calls (reference counting,
    // interface queries) are turned away too, as far as COM asks the filter.
    DWORD RejectOther(const INTERFACEINFO& call)
    {
        wchar_t iid[40] = {};
        StringFromGUID2(call.iid, iid, 40);
        host_.Log("reject " + ToUtf8(iid) + "." + std::to_string(call.wMethod));
        return SERVERCALL_REJECTED;
    }

    // IRemUnknown::RemQueryInterface (slot 3): a client's QueryInterface.
    static bool IsQuery(const INTERFACEINFO& call)
    {
        static const GUID remUnknown = { 0x00000131, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
        return IsEqualIID(call.iid, remUnknown) && call.wMethod == 3;
    }

    ULONGLONG& busyUntil_;
    DWORD& busyPendingMs_;
    const bool& everything_;
    const bool& queries_;
    Host& host_;
};

class Server final : public Host {
public:
    Server(Mode mode, const std::wstring& stateDir)
        : mode_(mode)
        , statePath_(stateDir + L"\\state.txt")
        , journal_(stateDir + L"\\journal.txt")
        , loads_(stateDir + L"\\loads.txt")
        , state_(LoadState(statePath_))
        , addInCode_(journal_, loads_, PromptMs(state_.promptSeconds))
        , model_(*this, state_.readUserList ? AddInsAtStart(state_.addIns) : state_.addIns)
        , filter_(busyUntil_, busyPendingMs_, state_.busyEverything, state_.busyQueries, *this)
    {
    }

    int Run(HINSTANCE instance)
    {
        Log(std::string("start mode=") + (mode_ == Mode::Com ? "com" : mode_ == Mode::User ? "user" : "hidden")
            + " pid=" + std::to_string(GetCurrentProcessId()));
        busyPendingMs_ = state_.busyMs;
        ignorePendingMs_ = state_.ignoreCallsMs;
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            return 1;
        IMessageFilter* previous = nullptr;
        CoRegisterMessageFilter(&filter_, &previous);
        if (!CreateMainWindow(instance))
            return 1;

        HRESULT hr = S_OK;
        if (mode_ == Mode::Com) {
            factory_ = std::make_unique<ClassFactory>(model_.Application(), window_, state_.multipleUse);
            hr = CoRegisterClassObject(
                kClsid, factory_.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &classCookie_);
        } else {
            CreateWorkbookWindows(instance);
            // A user's instance enters the table only once its window first
            // loses the focus; out-of-table stays as it is before that.
            if (!state_.outOfTable)
                hr = RegisterActiveObject(
                    model_.Application(), kClsid, ACTIVEOBJECT_STRONG, &rotCookie_);
            if (SUCCEEDED(hr)) {
                ready_ = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
                if (ready_)
                    SetEvent(ready_);
            }
        }
        if (FAILED(hr)) {
            Log("exit held=0 reason=error");
            CoUninitialize();
            return 1;
        }

        lastCall_ = idleSince_ = GetTickCount64();
        SetTimer(window_, kTickTimer, 250, nullptr);
        // A user's instance still starting: its window shows later, or it
        // ends (as one closing) without ever showing it.
        if (mode_ == Mode::User && state_.showAfterMs > 0)
            SetTimer(window_, kShowTimer, state_.showAfterMs, nullptr);
        if (mode_ == Mode::User && state_.endAfterMs > 0)
            SetTimer(window_, kEndTimer, state_.endAfterMs, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (ready_) {
            ResetEvent(ready_);
            CloseHandle(ready_);
        }
        CoUninitialize();
        return 0;
    }

    // Host
    void Log(const std::string& line) override
    {
        lastCall_ = GetTickCount64();
        journal_.Write(line);
    }
    HRESULT InjectedFault(const std::string& target) override
    {
        auto matches = [&](const std::string& name) { return SameMember(name, target); };
        for (const auto& [name, ms] : state_.delays)
            if (matches(name))
                Sleep(ms);
        for (const auto& death : state_.deaths) {
            if (matches(death)) {
                journal_.Write("die " + target);
                ExitProcess(3);
            }
        }
        for (const auto& [name, hr] : state_.failures)
            if (matches(name))
                return hr;
        return S_OK;
    }
    void CallEnded(const std::string& target) override
    {
        // Each busy-after line fires once, at the first end of its member.
        for (auto entry = state_.busyAfter.begin(); entry != state_.busyAfter.end();) {
            if (SameMember(entry->first, target)) {
                busyUntil_ = (std::max)(busyUntil_, GetTickCount64() + entry->second);
                entry = state_.busyAfter.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    bool IgnoreInstalledPut() const override { return state_.ignoreInstalledPut; }
    bool AddByName() const override { return state_.addByName; }
    bool SetAddInLoaded(const std::wstring& fullName, bool loaded) override
    {
        if (loaded)
            return addInCode_.Install(fullName);
        addInCode_.Uninstall(fullName);
        return true;
    }
    // The time of ignored calls starts with the first member call.
    bool IgnoresCalls() override
    {
        if (ignorePendingMs_ > 0) {
            ignoreUntil_ = GetTickCount64() + ignorePendingMs_;
            ignorePendingMs_ = 0;
        }
        return GetTickCount64() < ignoreUntil_;
    }
    bool RaisesException(const std::string& target, EXCEPINFO& info) override
    {
        for (auto& raise : state_.raises) {
            if (!SameMember(raise.target, target))
                continue;
            if (raise.count > 0 && raise.raised >= raise.count)
                return false;
            ++raise.raised;
            info = EXCEPINFO {};
            info.scode = raise.scode;
            info.wCode = raise.wCode;
            info.bstrSource = SysAllocString(L"excel-standin");
            if (!raise.description.empty())
                info.bstrDescription = SysAllocString(raise.description.c_str());
            return true;
        }
        return false;
    }
    bool RefusesDispatchQuery() override
    {
        if (!state_.refuseFirstQuery || dispatchQueryRefused_)
            return false;
        dispatchQueryRefused_ = true;
        return true;
    }
    HWND MainWindow() const override { return state_.hwndNone ? nullptr : window_; }
    HRESULT RunFailure() const override { return state_.runFailure; }
    void AddInsChanged() override
    {
        // An instance that read the user's list keeps its own in memory, as
        // the application does: another instance's start sees none of it.
        if (state_.readUserList)
            return;
        state_.addIns = model_.AddIns();
        SaveState(statePath_, state_);
    }
    bool MainWindowVisible() const override { return IsWindowVisible(window_) != FALSE; }
    void LastReferenceReleased() override { PostMessageW(window_, kCheckHeld, 0, 0); }
    void Quit() override
    {
        if (quitting_)
            return;
        quitting_ = true;
        quitAt_ = GetTickCount64();
        RevokeRegistrations();  // a quitting application is no longer found or created
        PostMessageW(window_, kCheckHeld, 0, 0);
    }

private:
    static DWORD PromptMs(DWORD seconds)
    {
        return seconds > MAXDWORD / 1000 ? MAXDWORD / 1000 * 1000 : seconds * 1000;
    }

    static bool SameMember(const std::string& name, const std::string& target)
    {
        return CompareStringOrdinal(FromUtf8(name).c_str(), -1, FromUtf8(target).c_str(), -1, TRUE)
            == CSTR_EQUAL;
    }

    bool CreateMainWindow(HINSTANCE instance)
    {
        WNDCLASSW wc {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = L"XLMAIN";  // the class name tools look for
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, L"XLMAIN", L"Excel stand-in", WS_OVERLAPPEDWINDOW,
            CW_USEDEFAULT, CW_USEDEFAULT, 480, 240, nullptr, nullptr, instance, this);
        if (window_ && mode_ == Mode::User && state_.showAfterMs == 0 && state_.endAfterMs == 0)
            ShowWindow(window_, SW_SHOWNORMAL);
        return window_ != nullptr;
    }

    // XLMAIN -> XLDESK -> EXCEL7, the last while a workbook is open.
    void CreateWorkbookWindows(HINSTANCE instance)
    {
        WNDCLASSW desk {};
        desk.lpfnWndProc = DefWindowProcW;
        desk.hInstance = instance;
        desk.lpszClassName = L"XLDESK";
        RegisterClassW(&desk);
        WNDCLASSW workbook = desk;
        workbook.lpfnWndProc = WorkbookWindowProc;
        workbook.lpszClassName = L"EXCEL7";
        RegisterClassW(&workbook);
        const HWND deskWindow = CreateWindowExW(0, L"XLDESK", L"", WS_CHILD | WS_VISIBLE, 0, 0, 460,
            200, window_, nullptr, instance, nullptr);
        if (deskWindow && !state_.noWorkbookWindow)
            CreateWindowExW(0, L"EXCEL7", L"Book1", WS_CHILD | WS_VISIBLE, 0, 0, 400, 160,
                deskWindow, nullptr, instance, this);
    }

    // The server a window was created for: handed over in WM_NCCREATE and
    // kept in the window's user data.
    static Server* ServerOf(HWND window, UINT message, LPARAM lparam)
    {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(window, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(
                    reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        return reinterpret_cast<Server*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }

    static LRESULT CALLBACK WorkbookWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        Server* const self = ServerOf(window, message, lparam);
        if (self && message == WM_GETOBJECT && static_cast<LONG>(lparam) == OBJID_NATIVEOM)
            return self->AnswerNativeObjectModel(wparam);
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The workbook window's Window object, as the application hands it to
    // AccessibleObjectFromWindow; or nothing, as a window of a higher
    // integrity level looks to a caller that cannot reach it.
    LRESULT AnswerNativeObjectModel(WPARAM flags)
    {
        if (state_.refuseGetObject) {
            Log("WM_GETOBJECT OBJID_NATIVEOM refused");
            return 0;
        }
        Log("WM_GETOBJECT OBJID_NATIVEOM");
        return LresultFromObject(IID_IDispatch, flags, model_.WorkbookWindow());
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        Server* const self = ServerOf(window, message, lparam);
        if (self) {
            switch (message) {
            case WM_CLOSE:
                if (!self->state_.ignoreClose)
                    self->Exit("close");
                return 0;
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            case kRevokeClass:
                self->RevokeRegistrations(true);
                return 0;
            case kCheckHeld:
                // Let the release that got us here finish its reply before exiting.
                if (self->quitting_ && self->model_.Held() == 0)
                    SetTimer(window, kSettleTimer, 100, nullptr);
                return 0;
            case WM_TIMER:
                self->OnTimer(wparam);
                return 0;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void OnTimer(UINT_PTR id)
    {
        ULONGLONG now = GetTickCount64();
        if (id == kShowTimer) {
            KillTimer(window_, kShowTimer);
            ShowWindow(window_, SW_SHOWNORMAL);
            Log("shown");
            return;
        }
        if (id == kEndTimer) {
            KillTimer(window_, kEndTimer);
            Exit("end");
            return;
        }
        if (id == kClosingTimer) {
            KillTimer(window_, kClosingTimer);
            closed_ = true;
            Exit("quit");
            return;
        }
        if (id == kSettleTimer) {
            KillTimer(window_, kSettleTimer);
            if (model_.Held() == 0)
                Exit("quit");
            return;
        }
        if (quitting_) {
            if (now - quitAt_ >= state_.quitGraceMs)
                Exit("quit");
            return;
        }
        // Launched by automation and never quit: linger like the application
        // would, but not forever.
        if (mode_ != Mode::Com)
            return;
        if (model_.Held() > 0)
            idleSince_ = now;
        if (now - idleSince_ >= kIdleMs || now - lastCall_ >= kOrphanMs)
            Exit("idle");
    }

    void RevokeRegistrations(bool classOnly = false)
    {
        if (classCookie_) {
            CoRevokeClassObject(classCookie_);
            classCookie_ = 0;
        }
        if (rotCookie_ && !classOnly) {
            RevokeActiveObject(rotCookie_, nullptr);
            rotCookie_ = 0;
        }
    }

    void Exit(const char* reason)
    {
        if (exiting_)
            return;
        // Quit, and every reference gone: closing still takes its time.
        if (state_.closingMs > 0 && !closed_ && std::string(reason) == "quit") {
            if (!closingStarted_) {
                closingStarted_ = true;
                Log("closing");
                SetTimer(window_, kClosingTimer, state_.closingMs, nullptr);
            }
            return;
        }
        exiting_ = true;
        RevokeRegistrations();
        // The application writes the user's add-in list as it closes; an end
        // by force writes nothing.
        WriteAddInList(model_.AddIns());
        Log("exit held=" + std::to_string(model_.Held()) + " reason=" + reason);
        KillTimer(window_, kTickTimer);
        KillTimer(window_, kSettleTimer);
        DestroyWindow(window_);
    }

    Mode mode_;
    std::wstring statePath_;
    Journal journal_;
    Journal loads_;  // loads.txt: the add-ins' code, loaded and unloaded
    StateFile state_;
    AddInCode addInCode_;
    ObjectModel model_;
    ULONGLONG busyUntil_ = 0;  // automation calls are turned away until then
    ULONGLONG ignoreUntil_ = 0;  // member calls are answered VBA_E_IGNORE until then
    DWORD busyPendingMs_ = 0;    // the busy time still to start, at the first call it turns away
    DWORD ignorePendingMs_ = 0;  // the time of ignored calls still to start, at the first member call
    BusyFilter filter_;
    std::unique_ptr<ClassFactory> factory_;
    HWND window_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD classCookie_ = 0;
    DWORD rotCookie_ = 0;
    bool quitting_ = false;
    bool exiting_ = false;
    bool dispatchQueryRefused_ = false;
    bool closingStarted_ = false;  // the closing time runs
    bool closed_ = false;          // the closing time is over
    ULONGLONG quitAt_ = 0;
    ULONGLONG idleSince_ = 0;
    ULONGLONG lastCall_ = 0;
};

int Main(HINSTANCE instance)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 2;
    auto is = [](const wchar_t* arg, const wchar_t* name) {
        return (arg[0] == L'/' || arg[0] == L'-')
            && CompareStringOrdinal(arg + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
    };
    std::wstring stateDir, registerDir;
    bool user = false, hidden = false, embedded = false, doRegister = false, doUnregister = false;
    for (int i = 1; i < argc; ++i) {
        if (is(argv[i], L"regserver") && i + 1 < argc) {
            doRegister = true;
            registerDir = argv[++i];
        } else if (is(argv[i], L"unregserver")) {
            doUnregister = true;
        } else if (is(argv[i], L"state") && i + 1 < argc) {
            stateDir = argv[++i];
        } else if (is(argv[i], L"user")) {
            user = true;
        } else if (is(argv[i], L"hidden")) {
            hidden = true;
        } else if (is(argv[i], L"Embedding") || is(argv[i], L"Automation")) {
            embedded = true;
        }
    }
    LocalFree(argv);

    if (doRegister)
        return Register(FullPath(registerDir)) ? 0 : 1;
    if (doUnregister)
        return Unregister() ? 0 : 1;
    if (stateDir.empty() || (!user && !embedded))
        return 2;

    // The application's working directory is its own, never its client's.
    const std::wstring stateFolder = FullPath(stateDir);
    const std::wstring exe = ExePath();
    SetCurrentDirectoryW(exe.substr(0, exe.find_last_of(L'\\')).c_str());

    Server server(!user ? Mode::Com : hidden ? Mode::HiddenUser : Mode::User, stateFolder);
    return server.Run(instance);
}

}  // namespace
}  // namespace addin::standin

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return addin::standin::Main(instance);
}
