// State file and journal of the stand-in, both plain text in the state folder.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace addin::standin {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);  // falls back to the ANSI code page

struct AddInRecord {
    std::wstring fullName;
    bool installed = false;
};

// What state.txt says. Everything except the add-in lines is kept verbatim so
// that rewriting the add-ins never loses the fault directives a test set up.
struct StateFile {
    std::vector<AddInRecord> addIns;
    std::vector<std::pair<std::string, HRESULT>> failures;  // "Object.Member", result
    std::vector<std::string> deaths;  // "Object.Member"
    DWORD busyMs = 0;  // automation calls rejected for this long after start-up
    std::vector<std::pair<std::string, DWORD>> busyAfter;  // "Object.Member", ms after it ends
    std::vector<std::pair<std::string, DWORD>> delays;  // "Object.Member", ms it takes
    DWORD ignoreCallsMs = 0;  // Invoke answers VBA_E_IGNORE for this long after start-up
    bool ignoreClose = false;
    bool ignoreInstalledPut = false;
    DWORD promptSeconds = 30;  // how long the prompt for an XLL that cannot load stays up
    DWORD quitGraceMs = 5000;  // after Quit, how long clients get to release everything
    // A user's instance as the tool may meet it.
    bool outOfTable = false;       // not registered in the running object table
    bool refuseGetObject = false;  // its workbook window does not answer WM_GETOBJECT
    bool noWorkbookWindow = false;  // no workbook open, so no EXCEL7 window
    bool busyEverything = false;   // while busy, every call is refused, not only IDispatch
    bool busyQueries = false;      // while busy, interface queries are refused too
    DWORD showAfterMs = 0;         // a user's instance shows its window this long after its start
    DWORD endAfterMs = 0;          // a user's instance ends this long after its start, never shown
    // A member that answers DISP_E_EXCEPTION with its EXCEPINFO filled, as
    // the application reports its own failures.
    struct Raise {
        std::string target;        // "Object.Member"
        HRESULT scode = 0;
        WORD wCode = 0;
        unsigned count = 0;        // the first count calls; 0: every call
        std::wstring description;  // empty: none
        unsigned raised = 0;       // calls answered so far
    };
    std::vector<Raise> raises;
    bool multipleUse = false;         // one started server answers every start
    bool refuseFirstQuery = false;    // the Application's first IDispatch query fails
    bool addByName = false;           // Add of a file gives a listed add-in of its file name
    bool hwndNone = false;            // Application.Hwnd answers 0
    HRESULT runFailure = S_OK;        // what OleRun gets from the Application; S_OK: no IRunnableObject
    bool readUserList = false;        // the user's add-in list says which add-ins start installed
    DWORD closingMs = 0;              // after Quit and the last release, how long it takes to close
    std::vector<std::string> otherLines;
};

StateFile LoadState(const std::wstring& path);
bool SaveState(const std::wstring& path, const StateFile& state);

// Append-only event log. Each line is opened, written and closed on its own so
// that a test may read or truncate the file at any moment, and nothing is lost
// when the process dies abruptly.
class Journal {
public:
    explicit Journal(std::wstring path)
        : path_(std::move(path))
    {
    }
    void Write(const std::string& line) const;

private:
    std::wstring path_;
};

}  // namespace addin::standin
