#include "windows/Processes.h"

#include <tlhelp32.h>

#include "windows/Handles.h"

namespace addin {

std::optional<bool> ImageRunsInSession(const std::wstring& imageName, DWORD sessionId)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return std::nullopt;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
        return std::nullopt;
    }
    do {
        if (CompareStringOrdinal(entry.szExeFile, -1, imageName.c_str(), -1, TRUE) != CSTR_EQUAL) {
            continue;
        }
        DWORD session = 0;
        if (!ProcessIdToSessionId(entry.th32ProcessID, &session) || session == sessionId) {
            return true;
        }
    } while (Process32NextW(snapshot.get(), &entry));
    // The walk ends with ERROR_NO_MORE_FILES; anything else cut it short.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        return std::nullopt;
    }
    return false;
}

}  // namespace addin
