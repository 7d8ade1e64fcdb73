#pragma once

#include <windows.h>

namespace addin {

// What a run's time limit may ask of the connection, and nothing more: to
// end the application instance this run started itself, before the run ends
// without a result line. An instance that was running already is never
// ended, nor one the start merely joined.
class StartedInstance {
public:
    // The process id of the instance ended here; 0 when none was. Any
    // thread, while the command's thread may be inside a call to it; returns
    // within a bounded time.
    virtual DWORD EndStartedInstance() noexcept = 0;

protected:
    ~StartedInstance() = default;
};

// Where the connection writes what it learns of an instance it started, the
// moment it learns it, so that a run its time limit ends at any point still
// records it. Called on the command's thread.
class StartedInstanceNotes {
public:
    // The started instance's process could not be told: the time limit
    // cannot end it.
    virtual void StartedUnidentified() noexcept = 0;
    // Its Quit is under way (true) or has returned (false).
    virtual void QuitPending(bool pending) noexcept = 0;
    // Its Quit failed: it may never write its add-in list.
    virtual void QuitFailed() noexcept = 0;

protected:
    ~StartedInstanceNotes() = default;
};

}  // namespace addin
