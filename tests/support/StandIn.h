// Drives excel-standin.exe, the automation server the tests use in place of
// the spreadsheet application: registration, its state file and journal, and
// a user's own running instance.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace addin::test {

struct StandInAddIn {
    std::string fullName;
    bool installed = false;
};

struct StandInState {
    std::vector<StandInAddIn> addIns;
    std::vector<std::pair<std::string, HRESULT>> failures;  // "AddIns.Count", result
    std::vector<std::string> deaths;  // "AddIn.Installed"
    DWORD busyMs = 0;  // automation calls rejected this long from the first one rejected
    std::vector<std::pair<std::string, DWORD>> busyAfter;  // "AddIns.Count", ms after it ends
    std::vector<std::pair<std::string, DWORD>> delays;  // "Application.Quit", ms it takes
    DWORD ignoreCallsMs = 0;  // member calls answered VBA_E_IGNORE this long from the first one
    bool ignoreClose = false;
    bool ignoreInstalledPut = false;
    DWORD promptSeconds = 0;  // how long a load prompt stays up; 0: the stand-in's default
    DWORD quitGraceMs = 0;    // after Quit, how long clients get to release; 0: the stand-in's default
    // A user's instance (StartUserInstance) as the tool may meet it.
    bool outOfTable = false;        // not in the running object table
    bool refuseGetObject = false;   // its workbook window gives no object model
    bool noWorkbookWindow = false;  // no EXCEL7 window
    bool busyEverything = false;    // while busy, reference counting and queries are refused too
    bool busyQueries = false;       // while busy, interface queries are refused too
    DWORD showAfterMs = 0;          // its window shows this long after its start (still starting until then)
    DWORD endAfterMs = 0;           // it ends this long after its start without showing its window
    // A member that answers DISP_E_EXCEPTION with its EXCEPINFO filled, as
    // the application reports its own failures; the call is not carried out.
    struct Raise {
        std::string target;       // "AddIns.Count"
        HRESULT scode = 0;
        WORD wCode = 0;
        unsigned count = 0;       // the first count calls; 0: every call
        std::string description;  // UTF-8; empty: none
    };
    std::vector<Raise> raises;
    bool multipleUse = false;       // a started server answers every later start too
    bool refuseFirstQuery = false;  // the Application's first query for IDispatch fails
    bool addByName = false;         // Add of a file gives a listed add-in of its file name, any folder
    bool hwndNone = false;          // Application.Hwnd answers 0, as no window
    HRESULT runFailure = S_OK;      // OleRun on the Application fails with this; S_OK: it succeeds
    // Each instance starts with the add-ins the user's list names installed
    // and keeps its own list in memory, as the application does.
    bool readUserList = false;
    DWORD closingMs = 0;  // after Quit and the last release, it takes this long to close
};

std::string StandInPath();  // excel-standin.exe next to the running test
std::string StandInDir();  // its state folder, created on demand

// Each runs the stand-in to its end; a failure names the command line, why it
// did not start or its exit code, and its output.
testing::AssertionResult RegisterStandIn();
testing::AssertionResult UnregisterStandIn();

void WriteState(const StandInState& state);
// The state of an instance that keeps it in another folder.
void WriteState(const StandInState& state, const std::string& stateDir);
StandInState ReadState();
void ClearJournal();
std::vector<std::string> ReadJournal();
// The journal of an instance that keeps its state in another folder.
std::vector<std::string> ReadJournal(const std::string& stateDir);
// loads.txt: the add-ins' code the stand-in loaded and unloaded.
void ClearLoads();
std::vector<std::string> ReadLoads();

// The user's add-in list the stand-in writes as it closes, under
// HKEY_CURRENT_USER (the key the application of version 16.0 keeps it in).
extern const wchar_t standInAddInListKey[];
// Deletes the key with every value: the list persists in the prefix across
// tests, and a missing key sends xllTest to the application.
bool ClearAddInList();
// Creates the key, with no values.
bool CreateAddInList();
// Sets one value of the key, creating it; data is size bytes of type.
bool WriteAddInListValue(const std::wstring& name, DWORD type, const void* data, DWORD size);
// A REG_SZ value, its terminating null included.
bool WriteAddInListText(const std::wstring& name, const std::wstring& text);
// The key's REG_SZ values by name, in the order the registry lists them.
std::vector<std::pair<std::wstring, std::wstring>> ReadAddInList();

// A user's own instance: a visible main window with a workbook window, in the
// running object table unless the state says otherwise. Returns the process
// handle, or null if it did not come up, with a test failure that says why.
HANDLE StartUserInstance();
// The same with its state file and journal in stateDir; hidden: its main
// window never shows, as with an instance a script started and left behind.
// extraArguments: more of its command line, such as "/automation -Embedding".
HANDLE StartUserInstance(const std::string& stateDir, bool hidden, const std::string& extraArguments = "");
// Closes its window as a user would; terminates it if it will not go. True if
// it went by itself. Closes the handle.
bool StopUserInstance(HANDLE process);

DWORD JournalPid(const std::vector<std::string>& journal);  // from the last "start"
bool WaitProcessExit(DWORD pid, DWORD ms);
// Ends every stand-in still running, and says so (NoteServerEndedByForce).
void KillStrayStandIns();

// Tells the test runner that a server was ended by force. Under Wine its
// class registration and running-object-table entry outlive it, and every
// later start in that Wine session fails ("RPC server unavailable"); the
// runner (support/run-test-program.sh) restarts the session once this
// program has ended. Does nothing where no runner asks for it.
void NoteServerEndedByForce();

}  // namespace addin::test
