#pragma once

// The processes of a session, from a snapshot of the system's process list:
// needs no handle to any of them, so it sees processes of other accounts and
// elevations too.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// Whether a process whose image file name is imageName (compared without
// case, as file names are) runs in the session, in whatever state: starting,
// hidden or ending. A process whose session cannot be read counts as in it.
// None when the process list cannot be had.
std::optional<bool> ImageRunsInSession(const std::wstring& imageName, DWORD sessionId);

}  // namespace addin
