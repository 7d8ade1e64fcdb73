#pragma once

// The run log. Installers and deployment agents keep no standard output of
// the commands they run, so when ADDIN_TOOL_LOG names a file each run
// appends one line to it: a JSON object in UTF-8 ending in CR LF. JSON
// rather than tab-separated fields: names make a line readable without a
// key, a later field breaks no reader, its escapes are a standard one, and
// PowerShell's ConvertFrom-Json reads a line as it is. Writing it never changes what the
// run prints or its exit code; a log that cannot be written leaves one line
// on standard error.

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/ExcelApp.h"
#include "windows/Handles.h"
#include "windows/RunTurn.h"

namespace addin {

// One run as its line records it.
struct RunLogEntry {
    std::string time;                // local, ISO 8601 with its offset
    std::string version;
    std::wstring user;
    std::optional<DWORD> session;    // empty: unknown
    std::optional<bool> elevated;    // empty: unknown
    std::wstring commandLine;        // as the process was given it
    Reached reached = Reached::None;
    unsigned long busyRetries = 0;
    std::string output;              // as shown, in the process code page
    std::wstring detail;             // the application's words on the failure; empty: none
    std::vector<std::wstring> replaced;  // add-ins an install set not installed for its file, in order
    std::optional<bool> rolledBack;      // replaced, then failed: whether they were installed again
    int exitCode = 0;
    std::optional<DWORD> endedInstance;  // the started instance the time limit ended
    bool startedUnidentified = false;    // a started instance's process could not be told
    bool quitFailed = false;             // a started instance's Quit failed
    bool leftClosing = false;            // a started instance accepted its Quit but outlived the close limit
    std::optional<DWORD> closeWaitMs;    // how long the run waited for its started instance to end
    unsigned unreachableInstances = 0;   // hidden instances of the account the change could not reach
    std::vector<DWORD> undoneInstances;  // instances whose change was undone after a later one failed
    RunTurn::Outcome turn = RunTurn::Outcome::Held;  // written only when not simply held
    bool turnTaken = false;              // the run asked for a turn at all
    unsigned long long durationMs = 0;
    bool dependencyCheck = true;     // written only when turned off
    bool dependencyCheckStopped = false;  // it ran out of work: written as "stopped"
    bool policyCheck = true;         // written only when turned off
    bool policyCheckSkipped = false;  // no version known to read them for: written as "skipped"
    std::optional<bool> publisherTrusted;  // written only when false: a checked signer not in TrustedPublisher
};

// The entry as one line of the log, CR LF included. Control characters (C0,
// DEL and C1) and the Unicode line and paragraph separators are escaped, as
// JSON writes them, so that no reader sees a line end inside the line.
std::string FormatRunLogLine(const RunLogEntry& entry);

// 2026-12-15T13:04:05.123+01:00: the local time and its offset from UTC.
std::string IsoLocalTime(const SYSTEMTIME& local, long offsetMinutes);

// The name of the mutex that runs appending to the open log file take turns
// on: the same for every path that reaches the file; empty when the system
// can tell nothing of the file.
std::wstring RunLogAppendLockName(HANDLE file);

// The log of this run, from start to end; Current() reaches it from the
// commands and the watchdog. Nothing here raises or writes standard output.

class RunLog final {
public:
    // Starts the clock and, when ADDIN_TOOL_LOG names a file, opens it for
    // appending, shared, so concurrent runs each add their whole line.
    RunLog() noexcept;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog();

    // The log in force; null outside a run.
    static RunLog* Current() noexcept;
    // Records how an add-in command reached the application.
    static void NoteReached(Reached how) noexcept;
    // Records the application's description of the failure the run reports;
    // the first one noted stays.
    static void NoteDetail(const std::wstring* detail) noexcept;
    // Records that the dependency check ran out of work before it ended.
    static void NoteDependencyCheckStopped() noexcept;
    // Records the full name of an add-in an install is about to set not
    // installed for its file, before the put: a run the time limit ends
    // there still tells it. Until NoteReplacementKept or NoteRolledBack,
    // the line says it was not put back ("rolledBack":false).
    static void NoteReplacing(std::wstring_view fullName) noexcept;
    // Records that the install read back as installed: what it replaced
    // stays replaced, and there is nothing to roll back.
    static void NoteReplacementKept() noexcept;
    // Records that the install failed after replacing, and whether every
    // add-in it replaced was set installed again.
    static void NoteRolledBack(bool restored) noexcept;
    // Records the process id of the started instance that the time limit
    // ended. Any thread.
    static void NoteEndedInstance(DWORD processId) noexcept;
    // Records that a checked signature's signer is not in the user's
    // TrustedPublisher store.
    static void NoteUntrustedPublisher() noexcept;
    // Records that the policies were not read: no version of the
    // application is known to read them for.
    static void NotePolicyCheckSkipped() noexcept;
    // Records that the started instance's process could not be told, so the
    // time limit could not end it.
    static void NoteStartedUnidentified() noexcept;
    // Records that the started instance's Quit failed: its add-in list may
    // not be written.
    static void NoteQuitFailed() noexcept;
    // Records how many hidden instances of the account were passed over.
    static void NoteUnreachableInstances(unsigned count) noexcept;
    // Records the processes of the instances whose change was undone; the
    // first call counts.
    static void NoteUndone(const std::vector<DWORD>& processIds) noexcept;
    // Records how the run's turn went.
    static void NoteTurn(RunTurn::Outcome outcome) noexcept;
    // Records how long the run waited for its started instance to end.
    static void NoteCloseWait(DWORD waitedMs) noexcept;
    // Records that the started instance accepted its Quit but was still
    // there at the close limit, and was left to close.
    static void NoteLeftClosing() noexcept;
    // Records that the started instance's Quit is under way (true) or has
    // returned (false): a run the time limit ends meanwhile logs it as
    // failed, since that instance may not write its add-in list either.
    static void NoteQuitPending(bool pending) noexcept;
    // Whether a log that cannot be written is reported on standard error.
    enum class Failure { Reported, Unreported };
    // Writes the line of the log in force, if any. For the watchdog, which
    // ends the process itself; it passes Unreported, since standard error
    // may block.
    static void FinishCurrent(int exitCode, Failure failure = Failure::Reported) noexcept;

    // Writes the run's line with one WriteFile, the first time it is called;
    // later calls do nothing. Any thread.
    void Finish(int exitCode) noexcept;

private:
    void Report(const char* call, DWORD error) noexcept;

    std::wstring path;             // the file named, empty: no log
    UniqueHandle file;             // open for appending; none when the open failed
    UniqueHandle appendLock;       // mutex named after the file; none when it could not be made
    DWORD openError = 0;           // why the file did not open
    std::wstring user;             // who runs it, read at the start
    SYSTEMTIME startLocal = {};    // when the run began
    long offsetMinutes = 0;        // local time minus UTC then
    LARGE_INTEGER startCount = {}; // the performance counter then
    std::atomic<int> reached{static_cast<int>(Reached::None)};  // set by the command's thread
    std::wstring detail;                 // written once, before detailNoted is set
    std::atomic<bool> detailClaimed{false};  // a thread is writing detail
    std::atomic<bool> detailNoted{false};    // detail is complete and may be read
    SRWLOCK replacedLock = SRWLOCK_INIT;       // guards replaced: the watchdog may read it meanwhile
    std::vector<std::wstring> replaced;
    // What became of the replaced add-ins: none replaced, not put back (yet),
    // put back, not all put back, kept replaced.
    enum class Replacement { None, NotRolledBack, RolledBack, PartlyRolledBack, Kept };
    std::atomic<Replacement> replacement{Replacement::None};
    std::atomic<DWORD> endedInstance{0};     // 0: none ended
    std::atomic<bool> dependencyCheckStopped{false};
    std::atomic<bool> untrustedPublisher{false};  // a checked signer is not a trusted publisher
    std::atomic<bool> policyCheckSkipped{false};
    std::atomic<bool> startedUnidentified{false};
    std::atomic<bool> quitFailed{false};
    std::atomic<bool> quitPending{false};
    std::atomic<bool> leftClosing{false};
    std::atomic<unsigned> unreachableInstances{0};
    std::vector<DWORD> undone;               // written once, before undoneNoted is set
    std::atomic<bool> undoneClaimed{false};
    std::atomic<bool> undoneNoted{false};
    std::atomic<long long> closeWaitMs{-1};  // -1: none waited for
    std::atomic<int> turn{-1};               // -1: no turn asked for
    std::atomic<bool> finished{false};  // the line was written or given up on
    std::atomic<bool> unreported{false};  // a failure to write is not reported
    RunLog* const previous;        // not owning: the log this one hides
};

// The log in force as the place a connection writes its started instance's
// facts, the moment it learns them.
class RunLogNotes final : public StartedInstanceNotes {
public:
    void StartedUnidentified() noexcept override { RunLog::NoteStartedUnidentified(); }
    void QuitPending(bool pending) noexcept override { RunLog::NoteQuitPending(pending); }
    void QuitFailed() noexcept override { RunLog::NoteQuitFailed(); }
};

}  // namespace addin
