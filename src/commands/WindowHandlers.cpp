#include <windows.h>

#include <cstdio>

#include "commands/CountExcelHandler.h"
#include "commands/QuitExcelHandler.h"
#include "commands/RunContext.h"
#include "commands/WindowWalkReport.h"

namespace addin {

namespace {

// The close request being waited for. File-level, not on the stack: the
// answer to a request whose wait is over can still arrive later, while this
// thread reads messages for another window or after the walk.
HWND awaitedWindow = nullptr;
bool awaitedAnswered = false;

void CALLBACK CloseRequestAnswered(HWND window, UINT, ULONG_PTR, LRESULT)
{
    if (window == awaitedWindow) {
        awaitedAnswered = true;
    }
}

// Sends WM_CLOSE and waits for the window to handle it, at most waitMs. The
// answer comes as a callback, which runs only while this thread reads its
// messages.
void RequestClose(HWND window, DWORD waitMs)
{
    awaitedWindow = window;
    awaitedAnswered = false;
    if (!SendMessageCallbackA(window, WM_CLOSE, 0, 0, &CloseRequestAnswered, 0)) {
        return;
    }
    const DWORD start = GetTickCount();
    while (!awaitedAnswered) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= waitMs) {
            break;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs - elapsed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&message);
        }
    }
    awaitedWindow = nullptr;
}

}  // namespace

bool EnumerateOrReport(WindowEnumerator& enumerator)
{
    if (!enumerator.Enumerate()) {
        std::printf("Error: %s", FormatLastError());
        return false;
    }
    return true;
}

bool QuitExcelHandler::QuitExcelEnumerator::OnWindow(HWND window)
{
    if (IsExcelMainWindow(window)) {
        ++windowCount;
        // Not SendMessageTimeout: when its time runs out before the window's
        // thread has read the request, the request is withdrawn, and a hung
        // window that recovers later would never close. This request stays
        // queued; only the wait for its answer is bounded. It counts as sent
        // either way.
        RequestClose(window, closeRequestWaitMs);
    }
    return true;
}

bool QuitExcelHandler::Execute(const std::string&)
{
    if (RefuseOutsideUserSession()) {
        return false;
    }
    QuitExcelEnumerator enumerator;
    if (!EnumerateOrReport(enumerator)) {
        return false;
    }
    std::printf("Success: %d quit requests sent", static_cast<int>(enumerator.windowCount));
    return true;
}

bool CountExcelHandler::CountExcelEnumerator::OnWindow(HWND window)
{
    if (IsExcelMainWindow(window)) {
        ++windowCount;
    }
    return true;
}

bool CountExcelHandler::Execute(const std::string&)
{
    if (RefuseOutsideUserSession()) {
        return false;
    }
    CountExcelEnumerator enumerator;
    if (!EnumerateOrReport(enumerator)) {
        return false;
    }
    std::printf("Success: Excel count is %d", static_cast<int>(enumerator.windowCount));
    return enumerator.windowCount > 0;
}

}  // namespace addin
