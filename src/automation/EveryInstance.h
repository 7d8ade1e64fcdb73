#pragma once

// The other instances of this account that a change must reach. Each
// instance writes its own add-in list when it closes, and whichever closes
// last decides what the next start loads, so a change made in one instance
// only is undone by any other that closes after it. Every other instance of
// this account that shows a main window (a hidden one too, where it has a
// workbook window) is reached through its workbook window, as Connect
// reaches a user's instance out of the running object table.

#include <windows.h>

#include <vector>

#include "automation/Dispatch.h"
#include "automation/SessionInstances.h"

namespace addin {

// One other instance reached.
struct ReachedInstance {
    DWORD processId = 0;
    DispatchPtr application;
};

struct OtherInstancesReached {
    std::vector<ReachedInstance> reached;
    unsigned unreachable = 0;  // hidden instances passed over; they do not fail the run
};

// Reaches every instance of this account in the picture (InstancesOfAccount)
// other than the process the run reached (0: none) that shows its main
// window. A hidden one (a leftover of automation, or one a script
// left without showing it) is counted and not tried: its windows are not the
// user's to reach. Raises when an instance that shows its window cannot be
// reached, before anything is changed: _com_error with the busy refusal,
// ApplicationNotResponding for one whose thread did not answer the survey,
// ApplicationUnreachable for any other refusal.
OtherInstancesReached ReachOtherInstances(const SessionInstances& instances, DWORD reachedProcessId);

// The same from a fresh survey of the session: the instances that appeared
// since the picture was taken. Raises as above, or when the walk fails.
OtherInstancesReached ReachEveryInstance();


}  // namespace addin
