#pragma once

// The process behind an application instance that this run started, held so
// that a run ending at its time limit can end it too.

#include <windows.h>

#include "windows/Handles.h"

namespace addin {

// The process that owns window, opened to be ended and waited for, when it
// was created at or after since and the window still belongs to it once the
// process is open (a process id can be reused, a window handle too). None
// otherwise; processId is then 0.
UniqueHandle OpenProcessCreatedSince(HWND window, const FILETIME& since, DWORD& processId);

// Ends the process and waits up to waitMs for it to be gone. True when it
// was ended here (false when it had ended already or cannot be ended).
bool TerminateAndWait(HANDLE process, DWORD waitMs) noexcept;

}  // namespace addin
