#include "commands/Watchdog.h"

#include "commands/MyArgvHandlerBase.h"
#include "commands/RunLog.h"

namespace addin {

Watchdog::Watchdog(DWORD limitMs) noexcept : limitMs(limitMs)
{
    InitializeCriticalSection(&lock);
    if (limitMs == 0) {
        return;
    }
    timedOut.ErrorMessage();
    stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopped != nullptr) {
        thread = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
    }
}

Watchdog::~Watchdog()
{
    if (thread != nullptr) {
        SetEvent(stopped);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (stopped != nullptr) {
        CloseHandle(stopped);
    }
    DeleteCriticalSection(&lock);
}

DWORD WINAPI Watchdog::Watch(void* self)
{
    Watchdog* const watchdog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(watchdog->stopped, watchdog->limitMs) == WAIT_TIMEOUT) {
        watchdog->EndRun();
    }
    return 0;
}

void Watchdog::EndRun()
{
    // Never left: the process ends while holding the lock, so the command
    // cannot start a result line after the time-out line.
    EnterCriticalSection(&lock);
    int exitCode = resultOk ? exitSucceeded : exitFailed;
    if (!resultWritten) {
        PrintErrorLine(timedOut);
        exitCode = exitFailed;
    }
    std::fflush(stdout);
    RunLog::FinishCurrent(exitCode);
    // TerminateProcess, not ExitProcess: the command's thread is stuck inside
    // a call into another process, and an orderly exit could wait on it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace addin
