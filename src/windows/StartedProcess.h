#pragma once

// The process behind an application instance that this run started, held so
// that a run ending at its time limit can end it too. It is told by the
// processes of the registered executable that ran before the start, never
// by the clock: a start can join a server that ran already (a class
// registered for many clients), and a clock can be set back.

#include <windows.h>

#include <string>
#include <vector>

#include "windows/Handles.h"

namespace addin {

// The session's processes of one image, as they were before a start. Each
// is held open where it can be, so that its id cannot name a new process
// meanwhile; an id that could not be held and is reused errs toward "ran
// before".
class ProcessesBefore final {
public:
    // Takes the list through the process source in force. Nothing is known
    // (every later question answers "none") when the image is empty or the
    // list cannot be had.
    void Take(const std::wstring& executableImage, DWORD sessionId);
    bool Known() const noexcept { return known; }
    // Whether the process was one of the list; false when nothing is known.
    bool RanBefore(DWORD processId) const noexcept;

    // The process that owns window, opened to be ended and waited for, when
    // it is not one of the list and the window still belongs to it once the
    // process is open (a window handle can be reused too). None otherwise;
    // processId is then 0.
    UniqueHandle OpenNewOwner(HWND window, DWORD& processId) const;

    // The one process of the image in the session that is not of the list,
    // opened to be waited for and ended; none when there is no such process,
    // more than one, or nothing is known. processId is then 0.
    UniqueHandle OpenSoleNew(DWORD sessionId, DWORD& processId) const;

private:
    bool known = false;
    std::wstring image;
    std::vector<DWORD> ids;
    std::vector<UniqueHandle> held;
};

// Ends the process and waits up to waitMs for it to be gone. True when it
// was ended here (false when it had ended already or cannot be ended).
bool TerminateAndWait(HANDLE process, DWORD waitMs) noexcept;

}  // namespace addin
