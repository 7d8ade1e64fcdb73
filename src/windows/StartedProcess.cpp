#include "windows/StartedProcess.h"

#include <algorithm>

#include "windows/ProcessSource.h"

namespace addin {

void ProcessesBefore::Take(const std::wstring& executableImage, DWORD sessionId)
{
    known = false;
    image = executableImage;
    ids.clear();
    held.clear();
    if (image.empty()) {
        return;
    }
    const std::optional<std::vector<SessionProcess>> processes = CurrentProcessSource().SessionProcesses(sessionId);
    if (!processes) {
        return;
    }
    for (const SessionProcess& process : *processes) {
        if (CompareStringOrdinal(process.image.c_str(), -1, image.c_str(), -1, TRUE) == CSTR_EQUAL) {
            ids.push_back(process.id);
            UniqueHandle handle(OpenProcess(SYNCHRONIZE, FALSE, process.id));
            if (handle) {
                held.push_back(std::move(handle));
            }
        }
    }
    known = true;
}

bool ProcessesBefore::RanBefore(DWORD processId) const noexcept
{
    return known && processId != 0 && std::find(ids.begin(), ids.end(), processId) != ids.end();
}

UniqueHandle ProcessesBefore::OpenNewOwner(HWND window, DWORD& processId) const
{
    processId = 0;
    DWORD owner = 0;
    if (!known || window == nullptr || GetWindowThreadProcessId(window, &owner) == 0 || owner == 0 ||
        std::find(ids.begin(), ids.end(), owner) != ids.end()) {
        return UniqueHandle();
    }
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner));
    if (!process) {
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

UniqueHandle ProcessesBefore::OpenSoleNew(DWORD sessionId, DWORD& processId) const
{
    processId = 0;
    if (!known) {
        return UniqueHandle();
    }
    const std::optional<std::vector<SessionProcess>> processes = CurrentProcessSource().SessionProcesses(sessionId);
    if (!processes) {
        return UniqueHandle();
    }
    DWORD sole = 0;
    for (const SessionProcess& process : *processes) {
        if (CompareStringOrdinal(process.image.c_str(), -1, image.c_str(), -1, TRUE) == CSTR_EQUAL &&
            std::find(ids.begin(), ids.end(), process.id) == ids.end()) {
            if (sole != 0) {
                return UniqueHandle();
            }
            sole = process.id;
        }
    }
    if (sole == 0) {
        return UniqueHandle();
    }
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, sole));
    if (process) {
        processId = sole;
    }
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
