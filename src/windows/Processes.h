#pragma once

// Whether an image runs in a session, from the session's process list
// (ProcessSource): it needs no handle to any of the processes, so processes
// of other elevations count too. Another account's process may be left out
// of the list, which is harmless to this question's one user: another
// account's instance never writes this account's add-in list.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// Whether a process whose image file name is imageName (compared without
// case, as file names are) runs in the session, in whatever state: starting,
// hidden or ending. None when the process list cannot be had.
std::optional<bool> ImageRunsInSession(const std::wstring& imageName, DWORD sessionId);

}  // namespace addin
