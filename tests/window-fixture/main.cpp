// window-fixture <readyEventName> <window>...
//
// Makes one window per argument, reports each on standard output as
// "window <index> <handle in hex>", then sets the named event (which the
// caller created). Each WM_CLOSE a window receives is reported as
// "close <index>" ("close host <index>" for the frame of a child window). The
// program ends when its main thread has no windows left and no window has a
// thread of its own (hung, stalled, lateclose), when the process that
// started it ends, or when it is terminated.
//
// An argument is a window class name, optionally after one of these words:
//   XLMAIN              visible top-level window
//   hidden:XLMAIN       top-level window that is never shown
//   child:XLMAIN        child window inside a visible top-level frame of a
//                       class of this program's own
//   ignoreclose:XLMAIN  visible top-level window that stays on WM_CLOSE
//   hung:XLMAIN         visible top-level window of a thread that never
//                       reads its messages
//   stalled:XLMAIN      visible top-level window of a thread that reads no
//                       messages until the event "<readyEventName>-resume" is
//                       set, then reads them and closes on WM_CLOSE
//   lateclose:XLMAIN    visible top-level window of a thread of its own that
//                       handles WM_CLOSE in 6 s: reports it, waits, closes,
//                       and only then answers
//   hiddenhung:XLMAIN   hung, and never shown (as a hung window the system
//                       replaced with its ghost)
//   slow<ms>:XLMAIN     visible top-level window that answers WM_NULL after
//                       <ms> and reports it as "null <index>"; every slow
//                       window of a run is made by one thread of its own
//   hangafter<ms>:XLMAIN
//                       visible top-level window with a workbook window
//                       (class EXCEL7) inside, of a thread of its own that
//                       reads its messages for <ms> after it is made, then
//                       never again: an instance that hangs after it was seen
// An argument that begins with '/' or '-' makes no window: it only shows in
// the program's command line (as "/automation -Embedding" does).
// Class names are case-insensitive: a window reports the spelling registered
// first, within a process and, under Wine, across processes too while that
// class exists. A letter-case test has one spelling on the desktop at a time.
//
// Lines end in a bare line feed: they are written with WriteFile, unconverted.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace addin::test {
namespace {

enum class Kind { Visible, Hidden, Child, IgnoreClose, Hung, Stalled, LateClose, HiddenHung, Slow, HangAfter };

struct FixtureWindow {
    int index = 0;
    Kind kind = Kind::Visible;
    std::string className;
    HWND window = nullptr;  // the window of className
    HWND host = nullptr;    // a child's top-level frame
    HANDLE created = nullptr;  // windows of their own threads: set once the window exists
    HANDLE resume = nullptr;   // stalled windows: set when the thread may read again
    DWORD slowMs = 0;          // slow windows: how long each WM_NULL takes; hangafter: how long it reads
};

// The slow windows, all made and served by one thread.
std::vector<FixtureWindow*> slowWindows;

const char hostClassName[] = "addin-window-fixture-host";

// How long a lateclose window takes to handle WM_CLOSE: past the 5 s a
// closing program waits for one window's answer.
const DWORD lateCloseMs = 6000;

// Captionless: Wine's X11 driver waits up to 2 s for a window manager when it
// hides a captioned window, and the tests' X server runs none.
const DWORD topLevelStyle = WS_POPUP | WS_BORDER;

// Top-level windows of the main thread still alive, and windows of threads
// of their own (hung, stalled, lateclose): the program ends when both are zero.
int openWindows = 0;
int hungWindows = 0;

void Report(const char* format, int index)
{
    char line[64];
    const int length = std::snprintf(line, sizeof line, format, index);
    DWORD written = 0;
    // Unbuffered, so the caller sees each line as soon as it happens.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    const FixtureWindow* info = reinterpret_cast<const FixtureWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (info == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    const bool isHost = window == info->host;
    switch (message) {
    case WM_NULL:
        if (info->kind == Kind::Slow) {
            Sleep(info->slowMs);
            Report("null %d\n", info->index);
        }
        return 0;
    case WM_CLOSE:
        Report(isHost ? "close host %d\n" : "close %d\n", info->index);
        if (info->kind == Kind::IgnoreClose) {
            return 0;
        }
        if (info->kind == Kind::LateClose) {
            Sleep(lateCloseMs);
        }
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        if (info->kind == Kind::Stalled || info->kind == Kind::LateClose || info->kind == Kind::Slow) {
            // Ends the window thread's own loop.
            PostQuitMessage(0);
        } else if ((info->kind != Kind::Child || isHost) && info->kind != Kind::Hung &&
                   info->kind != Kind::HiddenHung && --openWindows == 0 &&
                   hungWindows == 0) {
            PostQuitMessage(0);
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool Register(const char* className)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = className;
    // A second spelling of a registered name is the same class.
    return RegisterClassExA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND MakeWindow(FixtureWindow& info, const char* className, DWORD style, HWND parent, const char* suffix)
{
    char title[96];
    std::snprintf(title, sizeof title, "window-fixture %lu #%d%s", GetCurrentProcessId(), info.index, suffix);
    const HWND window = CreateWindowExA(0, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT, 240, 120, parent,
                                        parent != nullptr ? reinterpret_cast<HMENU>(1) : nullptr,
                                        GetModuleHandleA(nullptr), &info);
    // Never activated: activation messages between this program's threads
    // would stall on the hung one.
    if (window != nullptr && (style & WS_CHILD) == 0 && info.kind != Kind::Hidden && info.kind != Kind::HiddenHung) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    return window;
}

bool MakeMainThreadWindow(FixtureWindow& info)
{
    if (info.kind == Kind::Child) {
        info.host = MakeWindow(info, hostClassName, topLevelStyle, nullptr, " host");
        if (info.host == nullptr) {
            return false;
        }
        ++openWindows;
        info.window = MakeWindow(info, info.className.c_str(), WS_CHILD | WS_VISIBLE, info.host, "");
        return info.window != nullptr;
    }
    info.window = MakeWindow(info, info.className.c_str(), topLevelStyle, nullptr, "");
    if (info.window == nullptr) {
        return false;
    }
    ++openWindows;
    return true;
}

DWORD WINAPI HungThread(void* parameter)
{
    FixtureWindow& info = *static_cast<FixtureWindow*>(parameter);
    info.window = MakeWindow(info, info.className.c_str(), topLevelStyle, nullptr, "");
    SetEvent(info.created);
    // Stops reading messages: whatever is sent to the window waits forever.
    Sleep(INFINITE);
    return 0;
}

DWORD WINAPI SlowThread(void*)
{
    for (FixtureWindow* info : slowWindows) {
        info->window = MakeWindow(*info, info->className.c_str(), topLevelStyle, nullptr, "");
    }
    SetEvent(slowWindows.front()->created);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

const char workbookClassName[] = "EXCEL7";

DWORD WINAPI HangAfterThread(void* parameter)
{
    FixtureWindow& info = *static_cast<FixtureWindow*>(parameter);
    info.window = MakeWindow(info, info.className.c_str(), topLevelStyle, nullptr, "");
    if (info.window != nullptr &&
        CreateWindowExA(0, workbookClassName, "workbook", WS_CHILD | WS_VISIBLE, 0, 0, 100, 50, info.window,
                        reinterpret_cast<HMENU>(1), GetModuleHandleA(nullptr), nullptr) == nullptr) {
        info.window = nullptr;
    }
    SetEvent(info.created);
    const ULONGLONG end = GetTickCount64() + info.slowMs;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    Sleep(INFINITE);
    return 0;
}

DWORD WINAPI WindowThread(void* parameter)
{
    FixtureWindow& info = *static_cast<FixtureWindow*>(parameter);
    info.window = MakeWindow(info, info.className.c_str(), topLevelStyle, nullptr, "");
    SetEvent(info.created);
    // A stalled window reads nothing until told to: what is sent meanwhile
    // waits in the queue.
    if (info.kind == Kind::Stalled) {
        WaitForSingleObject(info.resume, INFINITE);
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

// Runs the message loop until the wait is over; false when WM_QUIT came or
// the parent process ended first.
bool PumpUntil(HANDLE* handles, DWORD count, DWORD waitFor)
{
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                return false;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        const DWORD wait = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (wait >= WAIT_OBJECT_0 && wait < WAIT_OBJECT_0 + count) {
            return wait - WAIT_OBJECT_0 == waitFor;
        }
        if (wait == WAIT_FAILED) {
            return false;
        }
    }
}

// The process that started this one; its end ends this one too, so a test
// run that dies leaves no windows behind.
HANDLE OpenParent()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    DWORD parentId = 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            parentId = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parentId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, parentId) : nullptr;
}

bool HasOwnThread(Kind kind)
{
    return kind == Kind::Hung || kind == Kind::Stalled || kind == Kind::LateClose || kind == Kind::HiddenHung ||
           kind == Kind::Slow || kind == Kind::HangAfter;
}

bool ParseWindow(const char* argument, int index, FixtureWindow& info)
{
    static const struct {
        const char* prefix;
        Kind kind;
    } kinds[] = {{"hidden:", Kind::Hidden},
                 {"child:", Kind::Child},
                 {"ignoreclose:", Kind::IgnoreClose},
                 {"hung:", Kind::Hung},
                 {"stalled:", Kind::Stalled},
                 {"lateclose:", Kind::LateClose},
                 {"hiddenhung:", Kind::HiddenHung}};
    info.index = index;
    info.className = argument;
    if (std::strncmp(argument, "hangafter", 9) == 0 && argument[9] >= '0' && argument[9] <= '9') {
        char* end = nullptr;
        info.slowMs = std::strtoul(argument + 9, &end, 10);
        if (*end == ':') {
            info.kind = Kind::HangAfter;
            info.className = end + 1;
            return !info.className.empty();
        }
    }
    if (std::strncmp(argument, "slow", 4) == 0 && argument[4] >= '0' && argument[4] <= '9') {
        char* end = nullptr;
        info.slowMs = std::strtoul(argument + 4, &end, 10);
        if (*end == ':') {
            info.kind = Kind::Slow;
            info.className = end + 1;
            return !info.className.empty();
        }
    }
    for (const auto& k : kinds) {
        const std::size_t length = std::strlen(k.prefix);
        if (std::strncmp(argument, k.prefix, length) == 0) {
            info.kind = k.kind;
            info.className = argument + length;
            break;
        }
    }
    return !info.className.empty();
}

int Run(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: window-fixture <readyEventName> "
                     "[hidden:|child:|ignoreclose:|hung:|stalled:|lateclose:]<class>...\n");
        return 1;
    }
    // Stable addresses: windows keep pointers to their entries.
    std::vector<std::unique_ptr<FixtureWindow>> windows;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '/' || argv[i][0] == '-') {
            continue;
        }
        windows.push_back(std::make_unique<FixtureWindow>());
        if (!ParseWindow(argv[i], static_cast<int>(windows.size()) - 1, *windows.back())) {
            std::fprintf(stderr, "window-fixture: empty class name in '%s'\n", argv[i]);
            return 1;
        }
    }
    if (!Register(hostClassName) || !Register(workbookClassName)) {
        std::fprintf(stderr, "window-fixture: cannot register %s (%lu)\n", hostClassName, GetLastError());
        return 1;
    }
    for (const auto& info : windows) {
        if (!Register(info->className.c_str())) {
            std::fprintf(stderr, "window-fixture: cannot register '%s' (%lu)\n", info->className.c_str(),
                         GetLastError());
            return 1;
        }
    }
    const HANDLE parent = OpenParent();

    // Windows of their own threads come last, so they are the newest and the
    // walk meets them before the others.
    for (const auto& info : windows) {
        if (!HasOwnThread(info->kind) && !MakeMainThreadWindow(*info)) {
            std::fprintf(stderr, "window-fixture: cannot make window %d (%lu)\n", info->index, GetLastError());
            return 1;
        }
    }
    const std::string resumeName = std::string(argv[1]) + "-resume";
    for (const auto& info : windows) {
        if (!HasOwnThread(info->kind)) {
            continue;
        }
        if (info->kind == Kind::Slow) {
            if (!slowWindows.empty()) {
                continue;  // made by the first slow window's thread
            }
            for (const auto& other : windows) {
                if (other->kind == Kind::Slow) {
                    slowWindows.push_back(other.get());
                }
            }
        }
        info->created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (info->kind == Kind::Stalled) {
            info->resume = CreateEventA(nullptr, TRUE, FALSE, resumeName.c_str());
        }
        LPTHREAD_START_ROUTINE start = info->kind == Kind::Hung || info->kind == Kind::HiddenHung ? HungThread
                                       : info->kind == Kind::Slow                                 ? SlowThread
                                       : info->kind == Kind::HangAfter                            ? HangAfterThread
                                                                                                  : WindowThread;
        const HANDLE thread = info->created == nullptr || (info->kind == Kind::Stalled && info->resume == nullptr)
                                  ? nullptr
                                  : CreateThread(nullptr, 0, start, info.get(), 0, nullptr);
        if (thread == nullptr) {
            std::fprintf(stderr, "window-fixture: cannot start thread for window %d\n", info->index);
            return 1;
        }
        CloseHandle(thread);
        ++hungWindows;
        HANDLE waits[2] = {info->created, parent};
        if (!PumpUntil(waits, parent != nullptr ? 2 : 1, 0) || info->window == nullptr) {
            std::fprintf(stderr, "window-fixture: cannot make window %d\n", info->index);
            return 1;
        }
    }

    for (const auto& info : windows) {
        char line[64];
        const int length = std::snprintf(line, sizeof line, "window %d %llx\n", info->index,
                                         static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(info->window)));
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    }
    const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready == nullptr || !SetEvent(ready)) {
        std::fprintf(stderr, "window-fixture: cannot set event '%s' (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(ready);

    if (openWindows == 0 && hungWindows == 0) {
        return 0;
    }
    HANDLE waits[1] = {parent};
    PumpUntil(waits, parent != nullptr ? 1 : 0, 0);
    return 0;
}

}  // namespace
}  // namespace addin::test

int main(int argc, char** argv)
{
    return addin::test::Run(argc, argv);
}
