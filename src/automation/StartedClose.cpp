#include "automation/StartedClose.h"

#include <algorithm>

namespace addin {

namespace {

const DWORD closeLimitCapMs = 30000;

}  // namespace

DWORD CloseLimitMs(DWORD callLimitMs) noexcept
{
    return callLimitMs == 0 ? closeLimitCapMs : (std::min)(closeLimitCapMs, callLimitMs / 2);
}

bool WaitDispatchingMessages(HANDLE handle, DWORD ms) noexcept
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
        const DWORD waited = MsgWaitForMultipleObjectsEx(1, &handle, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (waited == WAIT_OBJECT_0) {
            return true;
        }
        if (waited != WAIT_OBJECT_0 + 1) {
            return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to take: left for the loop that asked for it.
                PostQuitMessage(static_cast<int>(message.wParam));
                return WaitForSingleObject(handle, left) == WAIT_OBJECT_0;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

StartedClose CloseStartedInstance(ExcelApp& excel, DWORD closeLimitMs) noexcept
{
    StartedClose close;
    switch (excel.QuitAndRelease()) {
    case ExcelApp::QuitStep::NotStarted:
        return close;
    case ExcelApp::QuitStep::Failed:
        close.kind = StartedClose::Kind::QuitFailed;
        // Only a process its window told at the start is ended: a new
        // process found now may be a user's Excel opened during the run.
        close.endedProcess = excel.EndStartedInstance();
        return close;
    case ExcelApp::QuitStep::Accepted:
        break;
    }
    const DWORD started = GetTickCount();
    if (!excel.IdentifyStartedProcess()) {
        close.kind = StartedClose::Kind::NotSeen;
        return close;
    }
    const bool ended = WaitDispatchingMessages(excel.StartedProcess(), closeLimitMs);
    close.waitedMs = GetTickCount() - started;
    close.kind = ended ? StartedClose::Kind::Closed : StartedClose::Kind::LeftClosing;
    return close;
}

}  // namespace addin
