#include "windows/Processes.h"

#include "windows/ProcessSource.h"

namespace addin {

std::optional<bool> ImageRunsInSession(const std::wstring& imageName, DWORD sessionId)
{
    const std::optional<std::vector<SessionProcess>> processes = CurrentProcessSource().SessionProcesses(sessionId);
    if (!processes) {
        return std::nullopt;
    }
    for (const SessionProcess& process : *processes) {
        if (CompareStringOrdinal(process.image.c_str(), -1, imageName.c_str(), -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

}  // namespace addin
