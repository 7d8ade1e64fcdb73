#include "commands/Watchdog.h"

#include "commands/MyArgvHandlerBase.h"
#include "commands/RetryCode.h"
#include "commands/RunLog.h"

namespace addin {

Watchdog::Watchdog(DWORD limitMs) noexcept : limitMs(limitMs)
{
    InitializeCriticalSection(&lock);
    if (limitMs == 0) {
        return;
    }
    timedOut.ErrorMessage();
    stopped.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (stopped) {
        thread.reset(CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr));
    }
}

Watchdog::~Watchdog()
{
    if (thread) {
        SetEvent(stopped.get());
        WaitForSingleObject(thread.get(), INFINITE);
    }
    DeleteCriticalSection(&lock);
}

DWORD WINAPI Watchdog::Watch(void* self)
{
    Watchdog* const watchdog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(watchdog->stopped.get(), watchdog->limitMs) != WAIT_TIMEOUT) {
        return 0;
    }
    // The last words are written on a thread of their own: the output may
    // block for good (a pipe nobody reads, a console frozen by a selection),
    // whether in the command's result line, which holds the lock, or in the
    // time-out line. This thread only waits a bounded time for them, then
    // ends the run without them.
    // Without a writer the run ends here at once, printing nothing: this
    // thread never waits on the output or its lock.
    const UniqueHandle writer(CreateThread(nullptr, 0, &Watchdog::WriteAndEnd, watchdog, 0, nullptr));
    if (writer) {
        WaitForSingleObject(writer.get(), outputGraceMs);
    }
    watchdog->EndProcess(exitFailed, RunLog::Failure::Unreported);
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
    EndProcess(exitCode);
}

void Watchdog::EndProcess(int runExitCode, RunLog::Failure failure) noexcept
{
    // The line the run meant to show decides, as at a normal end.
    const int exitCode = ExitCodeForRun(runExitCode);
    // The writer may get out of a blocked output just as the watchdog's
    // grace runs out. One of them ends the run, so the log's line is always
    // written before the process ends, and with the exit code it ends with.
    if (!ending.exchange(true)) {
        EndStartedInstance();
        RunLog::FinishCurrent(exitCode, failure);
        // TerminateProcess, not ExitProcess: the command's thread is stuck
        // inside a call into another process, and an orderly exit could wait
        // on it.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    } else if (failure == RunLog::Failure::Unreported) {
        // The watchdog's own thread: the writer claimed the end, but it may
        // block in reporting a failed log on standard error. It gets one
        // more grace, and no more.
        Sleep(outputGraceMs);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitFailed));
    }
    for (;;) {
        Sleep(INFINITE);
    }
}

void Watchdog::EndStartedInstance() noexcept
{
    AcquireSRWLockExclusive(&instanceLock);
    if (instance != nullptr && !resultWritten) {
        if (const DWORD ended = instance->EndStartedInstance(); ended != 0) {
            RunLog::NoteEndedInstance(ended);
        }
    }
    ReleaseSRWLockExclusive(&instanceLock);
}

Watchdog::Guard::Guard(Watchdog& watchdog, StartedInstance& instance) noexcept : watchdog(watchdog)
{
    AcquireSRWLockExclusive(&watchdog.instanceLock);
    watchdog.instance = &instance;
    ReleaseSRWLockExclusive(&watchdog.instanceLock);
}

Watchdog::Guard::~Guard()
{
    AcquireSRWLockExclusive(&watchdog.instanceLock);
    watchdog.instance = nullptr;
    ReleaseSRWLockExclusive(&watchdog.instanceLock);
}

}  // namespace addin
