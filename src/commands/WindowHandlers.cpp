#include <windows.h>

#include "commands/Catalog.h"
#include "commands/CountExcelHandler.h"
#include "commands/Output.h"
#include "commands/QuitExcelHandler.h"
#include "commands/WindowWalkReport.h"

namespace addin {

namespace {

// The close request being waited for, by number: each request carries its
// own in the callback's data. File-level, not on the stack: the answer to a
// request whose wait is over can still arrive later, while this thread
// waits for another window's answer or after the walk, and must not be
// taken for that one's.
ULONG_PTR lastRequest = 0;     // number of the newest request
ULONG_PTR awaitedRequest = 0;  // 0 while none is waited for
bool awaitedAnswered = false;

void CALLBACK CloseRequestAnswered(HWND, UINT, ULONG_PTR request, LRESULT)
{
    if (request != 0 && request == awaitedRequest) {
        awaitedAnswered = true;
    }
}

// Sends WM_CLOSE and waits for the window to handle it, at most waitMs.
// False when the system refused the send. The answer comes as a callback,
// which runs only while this thread reads its messages.
bool RequestClose(QuitExcelHandler::SendCallback send, HWND window, DWORD waitMs)
{
    const ULONG_PTR request = ++lastRequest;
    awaitedRequest = request;
    awaitedAnswered = false;
    if (!send(window, WM_CLOSE, 0, 0, &CloseRequestAnswered, request)) {
        awaitedRequest = 0;
        return false;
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
    awaitedRequest = 0;
    return true;
}

}  // namespace

bool EnumerateOrReport(WindowEnumerator& enumerator)
{
    if (!enumerator.Enumerate()) {
        PrintOutput(windowWalkFailedLine, FormatLastError());
        return false;
    }
    return true;
}

bool QuitExcelHandler::QuitExcelEnumerator::OnWindow(HWND window)
{
    // Not SendMessageTimeout: when its time runs out before the window's
    // thread has read the request, the request is withdrawn, and a hung
    // window that recovers later would never close. This request stays
    // queued; only the wait for its answer is bounded. A request the system
    // accepted counts, answered or not; one it refused does not.
    if (IsExcelMainWindow(window) && RequestClose(send, window, closeRequestWaitMs)) {
        ++windowCount;
    }
    return true;
}

bool QuitExcelHandler::Execute(const std::string&)
{
    QuitExcelEnumerator enumerator;
    if (!EnumerateOrReport(enumerator)) {
        return false;
    }
    PrintOutput(quitRequestsLine, static_cast<int>(enumerator.windowCount));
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
    CountExcelEnumerator enumerator;
    if (!EnumerateOrReport(enumerator)) {
        return false;
    }
    PrintOutput(excelCountLine, static_cast<int>(enumerator.windowCount));
    return enumerator.windowCount > 0;
}

}  // namespace addin
