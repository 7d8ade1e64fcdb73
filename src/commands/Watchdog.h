#pragma once

// Bounds an add-in command in time. Its calls go into another process, which
// may never answer (a hung application); an unattended installer must not
// wait with it forever. No call can be cancelled everywhere (Wine has no
// CoCancelCall), so the watchdog ends the process itself.

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "automation/ComError.h"
#include "automation/StartedInstance.h"
#include "commands/RunLog.h"
#include "windows/Handles.h"

namespace addin {

class Watchdog final {
public:
    // limitMs 0: no limit, and no thread is started.
    explicit Watchdog(DWORD limitMs) noexcept;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // Stops the watch; the run goes on normally.
    ~Watchdog();

    // Writes the command's result line with print() and flushes it out, in
    // one step that the watchdog cannot cut in two. If the limit passes
    // later (a started application's Quit hanging), the run ends with ok's
    // exit code and nothing more is printed; before this, it ends with the
    // time-out error line and the failure code. If standard output blocks
    // (a pipe nobody reads, a console frozen by a selection), the run ends
    // with the failure code, printing nothing more, outputGraceMs after the
    // limit.
    template <class Print>
    void WriteResult(bool ok, Print print)
    {
        EnterCriticalSection(&lock);
        print();
        std::fflush(stdout);
        resultWritten = true;
        resultOk = ok;
        LeaveCriticalSection(&lock);
    }

    // How long the end of the run may take to write: the result line being
    // written holds the output, and the time-out line needs it.
    static constexpr DWORD outputGraceMs = 1000;

    // While it lives, a run that the limit ends before its result line is
    // out first ends the instance the command started: no hidden instance
    // is left behind holding the add-in, with a prompt nobody sees. Once the
    // line is out, the instance is left alone even when its Quit hangs: it
    // may still be writing the add-in list the line reported.
    class Guard final {
    public:
        Guard(Watchdog& watchdog, StartedInstance& instance) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        Watchdog& watchdog;
    };

private:
    static DWORD WINAPI Watch(void* self);
    static DWORD WINAPI WriteAndEnd(void* self);
    [[noreturn]] void EndRun();
    // Logs the run's end and ends the process with exitCode as
    // ExitCodeForRun reads it, for the one thread that claims the end
    // first; any other thread waits for it.
    [[noreturn]] void EndProcess(int exitCode, RunLog::Failure failure = RunLog::Failure::Reported) noexcept;
    // Ends the command's started instance when the result line is not out.
    void EndStartedInstance() noexcept;

    const DWORD limitMs;
    // Its text is formed up front: when the limit passes, the command's
    // thread may be anywhere, and ending the run must need nothing from it.
    const _com_error timedOut{RPC_E_TIMEOUT};
    CRITICAL_SECTION lock;     // owned; keeps a result line and the time-out line apart
    UniqueHandle stopped;  // event: set when the command is done
    UniqueHandle thread;   // the watching thread
    std::atomic<bool> resultWritten{false};  // also read without the lock, when the output blocks
    bool resultOk = false;
    SRWLOCK instanceLock = SRWLOCK_INIT;  // keeps instance alive while it is asked; never held while writing
    StartedInstance* instance = nullptr;  // not owning: the command's connection, while guarded
    std::atomic<bool> ending{false};  // a thread is logging the end and ending the process
};

}  // namespace addin
