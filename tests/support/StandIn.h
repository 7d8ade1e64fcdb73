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
    DWORD busyMs = 0;  // automation calls rejected this long from start-up
    std::vector<std::pair<std::string, DWORD>> busyAfter;  // "AddIns.Count", ms after it ends
    std::vector<std::pair<std::string, DWORD>> delays;  // "Application.Quit", ms it takes
    DWORD ignoreCallsMs = 0;  // member calls answered VBA_E_IGNORE this long from start-up
    bool ignoreClose = false;
    bool ignoreInstalledPut = false;
    DWORD promptSeconds = 0;  // how long a load prompt stays up; 0: the stand-in's default
    // A user's instance (StartUserInstance) as the tool may meet it.
    bool outOfTable = false;        // not in the running object table
    bool refuseGetObject = false;   // its workbook window gives no object model
    bool noWorkbookWindow = false;  // no EXCEL7 window
    bool busyEverything = false;    // while busy, reference counting and queries are refused too
    bool busyQueries = false;       // while busy, interface queries are refused too
};

std::string StandInPath();  // excel-standin.exe next to the running test
std::string StandInDir();  // its state folder, created on demand

// Each runs the stand-in to its end; a failure names the command line, why it
// did not start or its exit code, and its output.
testing::AssertionResult RegisterStandIn();
testing::AssertionResult UnregisterStandIn();

void WriteState(const StandInState& state);
StandInState ReadState();
void ClearJournal();
std::vector<std::string> ReadJournal();
// loads.txt: the add-ins' code the stand-in loaded and unloaded.
void ClearLoads();
std::vector<std::string> ReadLoads();

// A user's own instance: a visible main window with a workbook window, in the
// running object table unless the state says otherwise. Returns the process
// handle, or null if it did not come up, with a test failure that says why.
HANDLE StartUserInstance();
// Closes its window as a user would; terminates it if it will not go. True if
// it went by itself. Closes the handle.
bool StopUserInstance(HANDLE process);

DWORD JournalPid(const std::vector<std::string>& journal);  // from the last "start"
bool WaitProcessExit(DWORD pid, DWORD ms);
void KillStrayStandIns();

}  // namespace addin::test
