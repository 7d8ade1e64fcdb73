#pragma once

// The close of an instance this run started. The application keeps its
// add-in list in memory and writes it to the user's registry as it closes;
// a change made in a started instance is kept only once that instance has
// quit, been let go of (it does not exit while a client holds a reference)
// and its process has ended. An ended instance writes nothing, and one that
// is still closing may be writing now, so neither is a kept change.

#include <windows.h>

#include "automation/ExcelApp.h"

namespace addin {

struct StartedClose {
    enum class Kind {
        NotStarted,   // the run started no instance
        Closed,       // its Quit was accepted and its process has ended
        QuitFailed,   // its Quit was refused or failed; the instance was ended here if it could be
        LeftClosing,  // its Quit was accepted but its process outlived the close limit; left alone
        NotSeen,      // its Quit was accepted; its process could not be told, so nothing was waited for
    };
    Kind kind = Kind::NotStarted;
    DWORD waitedMs = 0;      // from the Quit's return to the process's end, or to the limit
    DWORD endedProcess = 0;  // the process ended after a failed Quit; 0: none
};

// How long a started instance gets to close: 30 s, and never more than half
// of the run's time limit (0: none), so that the limit's line still finds
// the run waiting rather than ending it first.
DWORD CloseLimitMs(DWORD callLimitMs) noexcept;

// Quits the started instance, lets it go and waits up to closeLimitMs for
// its process to end, dispatching messages meanwhile. A failed Quit ends
// the instance (it is not closing, so it is not writing): left running, it
// would write the list it holds over a later change. Never raises.
StartedClose CloseStartedInstance(ExcelApp& excel, DWORD closeLimitMs) noexcept;

// Waits up to ms for the handle, dispatching this thread's messages; true
// when it was signalled.
bool WaitDispatchingMessages(HANDLE handle, DWORD ms) noexcept;

}  // namespace addin
