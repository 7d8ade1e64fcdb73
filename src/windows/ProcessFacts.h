#pragma once

#include <windows.h>

#include <string>

#include "windows/ProcessSource.h"

namespace addin {

// What decides whether this process can serve a user's spreadsheet
// application at all: the session it runs in and the account it runs as.
struct ProcessFacts {
    bool sessionKnown = false;  // the session id could be read
    DWORD sessionId = 0;        // 0 is the services' session, which has no user desktop
    bool accountKnown = false;  // the token's user could be read
    bool localSystem = false;   // the token's user is LocalSystem (S-1-5-18)
};

// The facts of this process as the system reports them.
ProcessFacts ReadLiveProcessFacts() noexcept;

// Where CurrentProcessFacts takes the facts from.
using ProcessFactsSource = ProcessFacts (*)();

// The facts through the source in force (the live one unless replaced).
ProcessFacts CurrentProcessFacts();

// Puts another source in force, for tests; null restores the live one.
// Returns the source it replaced.
ProcessFactsSource SetProcessFactsSource(ProcessFactsSource source) noexcept;

// The account of another process against this process's, as the system
// reports it: the user of its token against ours. Unknown when either cannot
// be read. The process source (ProcessSource.h) is what the program asks.
Account ReadLiveAccount(DWORD processId) noexcept;

// This process's user as a SID string ("S-1-5-21-..."); empty when the token
// cannot be read.
std::wstring ReadLiveUserSid();

}  // namespace addin
