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
    if (WaitForSingleObject(watchdog->stopped, watchdog->limitMs) != WAIT_TIMEOUT) {
        return 0;
    }
    // The last words are written on a thread of their own: the output may
    // block for good (a pipe nobody reads, a console frozen by a selection),
    // whether in the command's result line, which holds the lock, or in the
    // time-out line. This thread only waits a bounded time for them, then
    // ends the run without them.
    // Without a writer the run ends here at once, printing nothing: this
    // thread never waits on the output or its lock.
    const HANDLE writer = CreateThread(nullptr, 0, &Watchdog::WriteAndEnd, watchdog, 0, nullptr);
    if (writer != nullptr) {
        WaitForSingleObject(writer, outputGraceMs);
    }
    // The log still gets its line; a line the writer already wrote is not
    // written twice. Standard error may block like standard output, so a
    // log that cannot be written is not reported from here.
    RunLog::FinishCurrent(exitFailed, RunLog::Failure::Unreported);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitFailed));
    for (;;) {
        Sleep(INFINITE);
    }
}

DWORD WINAPI Watchdog::WriteAndEnd(void* self)
{
    static_cast<Watchdog*>(self)->EndRun();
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
