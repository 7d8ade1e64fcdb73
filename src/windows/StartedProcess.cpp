#include "windows/StartedProcess.h"

namespace addin {

UniqueHandle OpenProcessCreatedSince(HWND window, const FILETIME& since, DWORD& processId)
{
    processId = 0;
    DWORD owner = 0;
    if (window == nullptr || GetWindowThreadProcessId(window, &owner) == 0 || owner == 0) {
        return UniqueHandle();
    }
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner));
    if (!process) {
        return UniqueHandle();
    }
    FILETIME created = {};
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user) || CompareFileTime(&created, &since) < 0) {
        // Running before the start began: a server the start joined.
        return UniqueHandle();
    }
    // Asked again now that the process is held: had the window gone, its
    // handle or the process id could name something else by now.
    DWORD ownerNow = 0;
    if (GetWindowThreadProcessId(window, &ownerNow) == 0 || ownerNow != owner) {
        return UniqueHandle();
    }
    processId = owner;
    return process;
}

bool TerminateAndWait(HANDLE process, DWORD waitMs) noexcept
{
    // Asked first: Wine, unlike Windows, reports success for ending a
    // process that has ended already.
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT || !TerminateProcess(process, 1)) {
        return false;
    }
    WaitForSingleObject(process, waitMs);
    return true;
}

}  // namespace addin
