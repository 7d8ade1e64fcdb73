#pragma once

// The turn that runs changing the user's add-ins take, one at a time. The
// application writes its add-in list when it closes, so two runs that each
// start an instance, or one that changes an instance while another run's
// started instance still holds the old list, undo each other's change. The
// turn is a named mutex in the session's Local\ namespace, named after the
// account's SID, that an elevated and a non-elevated run of that account can
// both open: its DACL grants the account, and its integrity label is medium.

#include <windows.h>

#include <string>

#include "windows/Handles.h"

namespace addin {

// The mutex's name for one account: Local\addin-tool-turn-<SID>.
std::wstring RunTurnName(const std::wstring& sid);

class RunTurn final {
public:
    enum class Outcome {
        Held,         // this run's turn
        Abandoned,    // a run that held it was ended: this run's turn now
        TimedOut,     // another run held it for the whole wait
        Unavailable,  // the mutex could be neither made nor opened: no turn
    };

    // Waits up to waitMs for the turn of this account.
    explicit RunTurn(DWORD waitMs) noexcept;
    // The same with the mutex of that name (tests).
    RunTurn(const std::wstring& name, DWORD waitMs) noexcept;
    RunTurn(const RunTurn&) = delete;
    RunTurn& operator=(const RunTurn&) = delete;
    // Gives the turn back, when held. On the thread that took it.
    ~RunTurn();

    Outcome Result() const noexcept { return outcome; }
    bool Holds() const noexcept { return outcome == Outcome::Held || outcome == Outcome::Abandoned; }
    // Why the turn is Unavailable: the last error of the open.
    DWORD Error() const noexcept { return error; }
    // How long the wait took.
    DWORD WaitedMs() const noexcept { return waitedMs; }

private:
    void Take(const std::wstring& name, const std::wstring& sid, DWORD waitMs) noexcept;

    UniqueHandle mutex;
    Outcome outcome = Outcome::Unavailable;
    DWORD error = 0;
    DWORD waitedMs = 0;
};

}  // namespace addin
