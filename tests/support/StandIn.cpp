#include "StandIn.h"
#include "Process.h"

#include "windows/Handles.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace addin::test {

namespace {

const char kReadyEvent[] = "addin-tool-standin-ready";

std::string StatePath()
{
    return StandInDir() + "\\state.txt";
}
std::string JournalPath()
{
    return StandInDir() + "\\journal.txt";
}
std::string LoadsPath()
{
    return StandInDir() + "\\loads.txt";
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Starts the stand-in with this command line tail; none, with the command
// line and the error in why, when it does not start.
UniqueHandle Launch(const std::string& arguments, std::string& why)
{
    std::string command = "\"" + StandInPath() + "\" " + arguments;
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessA(StandInPath().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
            nullptr, &startup, &process)) {
        why = "command line: " + command + "\nnot started: " + ErrorDescription(GetLastError());
        return UniqueHandle();
    }
    const UniqueHandle thread(process.hThread);
    why = "command line: " + command;
    return UniqueHandle(process.hProcess);
}

// Runs the stand-in with these arguments to its end; a success when it
// exited 0.
testing::AssertionResult RunToSuccess(const std::vector<std::string>& arguments)
{
    const ProcessResult run = RunProcess(StandInPath(), arguments, 30000);
    if (run.finished && run.exitCode == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << Describe(run);
}

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM pid)
{
    char name[16];
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(pid) && GetClassNameA(window, name, sizeof name)
        && lstrcmpA(name, "XLMAIN") == 0)
        PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

const std::pair<const char*, bool StandInState::*> userInstanceKeys[] = {
    { "out-of-table", &StandInState::outOfTable },
    { "refuse-getobject", &StandInState::refuseGetObject },
    { "no-workbook", &StandInState::noWorkbookWindow },
    { "busy-everything", &StandInState::busyEverything },
    { "busy-queries", &StandInState::busyQueries },
    { "multiple-use", &StandInState::multipleUse },
    { "refuse-first-query", &StandInState::refuseFirstQuery },
    { "add-by-name", &StandInState::addByName },
    { "hwnd-none", &StandInState::hwndNone },
};

void WriteUserInstanceKeys(std::ofstream& out, const StandInState& state)
{
    for (const auto& [name, flag] : userInstanceKeys)
        if (state.*flag)
            out << name << "\r\n";
}

}  // namespace

std::string StandInPath()
{
    return BinDir() + "\\excel-standin.exe";
}

std::string StandInDir()
{
    std::string dir = BinDir() + "\\standin-state";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

testing::AssertionResult RegisterStandIn()
{
    return RunToSuccess({"/regserver", StandInDir()});
}
testing::AssertionResult UnregisterStandIn()
{
    return RunToSuccess({"/unregserver"});
}

void WriteState(const StandInState& state)
{
    WriteState(state, StandInDir());
}

void WriteState(const StandInState& state, const std::string& stateDir)
{
    std::ofstream out(stateDir + "\\state.txt", std::ios::binary | std::ios::trunc);
    if (state.ignoreClose)
        out << "ignore-close\r\n";
    if (state.ignoreInstalledPut)
        out << "ignore-installed-put\r\n";
    if (state.readUserList)
        out << "read-user-list\r\n";
    if (state.closingMs > 0)
        out << "closing " << state.closingMs << "\r\n";
    WriteUserInstanceKeys(out, state);
    for (const auto& [target, hr] : state.failures) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        out << "fail " << target << " " << code << "\r\n";
    }
    for (const auto& target : state.deaths)
        out << "die " << target << "\r\n";
    if (FAILED(state.runFailure))
        out << "fail-run 0x" << std::hex << static_cast<unsigned long>(state.runFailure) << std::dec << "\r\n";
    for (const auto& raise : state.raises) {
        char codes[40];
        std::snprintf(codes, sizeof codes, "0x%08lX 0x%04X %u", static_cast<unsigned long>(raise.scode),
                      static_cast<unsigned>(raise.wCode), raise.count);
        out << "raise " << raise.target << " " << codes << " " << raise.description << "\r\n";
    }
    if (state.busyMs > 0)
        out << "busy " << state.busyMs << "\r\n";
    if (state.promptSeconds > 0)
        out << "prompt-seconds " << state.promptSeconds << "\r\n";
    if (state.quitGraceMs > 0)
        out << "quit-grace " << state.quitGraceMs << "\r\n";
    if (state.showAfterMs > 0)
        out << "show-after " << state.showAfterMs << "\r\n";
    if (state.endAfterMs > 0)
        out << "end-after " << state.endAfterMs << "\r\n";
    for (const auto& [target, ms] : state.busyAfter)
        out << "busy-after " << target << " " << ms << "\r\n";
    for (const auto& [target, ms] : state.delays)
        out << "delay " << target << " " << ms << "\r\n";
    if (state.ignoreCallsMs > 0)
        out << "ignore-calls " << state.ignoreCallsMs << "\r\n";
    for (const auto& addIn : state.addIns)
        out << "addin " << (addIn.installed ? 1 : 0) << " " << addIn.fullName << "\r\n";
}

StandInState ReadState()
{
    StandInState state;
    std::ifstream in(StatePath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "addin") {
            StandInAddIn addIn;
            std::string flag;
            words >> flag >> std::ws;
            std::getline(words, addIn.fullName);
            addIn.installed = flag == "1";
            state.addIns.push_back(addIn);
        } else if (keyword == "fail") {
            std::string target, code;
            words >> target >> code;
            state.failures.emplace_back(
                target, static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 0)));
        } else if (keyword == "die") {
            std::string target;
            words >> target;
            state.deaths.push_back(target);
        } else if (keyword == "busy") {
            words >> state.busyMs;
        } else if (keyword == "busy-after" || keyword == "delay") {
            std::string target;
            DWORD ms = 0;
            words >> target >> ms;
            (keyword == "delay" ? state.delays : state.busyAfter).emplace_back(target, ms);
        } else if (keyword == "ignore-calls") {
            words >> state.ignoreCallsMs;
        } else if (keyword == "ignore-close") {
            state.ignoreClose = true;
        } else if (keyword == "ignore-installed-put") {
            state.ignoreInstalledPut = true;
        } else if (keyword == "read-user-list") {
            state.readUserList = true;
        } else if (keyword == "closing") {
            words >> state.closingMs;
        } else if (keyword == "prompt-seconds") {
            words >> state.promptSeconds;
        } else if (keyword == "quit-grace") {
            words >> state.quitGraceMs;
        } else if (keyword == "show-after") {
            words >> state.showAfterMs;
        } else if (keyword == "end-after") {
            words >> state.endAfterMs;
        } else {
            for (const auto& [name, flag] : userInstanceKeys)
                if (keyword == name)
                    state.*flag = true;
        }
    }
    return state;
}

void ClearJournal()
{
    std::ofstream(JournalPath(), std::ios::binary | std::ios::trunc);
}

std::vector<std::string> ReadJournal()
{
    return ReadLines(JournalPath());
}

std::vector<std::string> ReadJournal(const std::string& stateDir)
{
    return ReadLines(stateDir + "\\journal.txt");
}

void ClearLoads()
{
    std::ofstream(LoadsPath(), std::ios::binary | std::ios::trunc);
}

std::vector<std::string> ReadLoads()
{
    return ReadLines(LoadsPath());
}

const wchar_t standInAddInListKey[] = L"Software\\Microsoft\\Office\\16.0\\Excel\\Options";

bool ClearAddInList()
{
    const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, standInAddInListKey);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return false;
    const LONG gone = RegDeleteKeyW(HKEY_CURRENT_USER, standInAddInListKey);
    return gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND;
}

bool CreateAddInList()
{
    UniqueKey key;
    return RegCreateKeyExW(HKEY_CURRENT_USER, standInAddInListKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
               key.put(), nullptr)
        == ERROR_SUCCESS;
}

bool WriteAddInListValue(const std::wstring& name, DWORD type, const void* data, DWORD size)
{
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, standInAddInListKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
            key.put(), nullptr)
        != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size)
        == ERROR_SUCCESS;
}

bool WriteAddInListText(const std::wstring& name, const std::wstring& text)
{
    return WriteAddInListValue(
        name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::vector<std::pair<std::wstring, std::wstring>> ReadAddInList()
{
    std::vector<std::pair<std::wstring, std::wstring>> values;
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, standInAddInListKey, 0, KEY_QUERY_VALUE, key.put())
        != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[4096] = {};
        DWORD bytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type,
                reinterpret_cast<BYTE*>(data), &bytes)
            != ERROR_SUCCESS)
            break;
        if (type == REG_SZ)
            values.emplace_back(std::wstring(name, nameLength), std::wstring(data));
    }
    return values;
}

HANDLE StartUserInstance()
{
    return StartUserInstance(StandInDir(), false);
}

HANDLE StartUserInstance(const std::string& stateDir, bool hidden, const std::string& extraArguments)
{
    const UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, kReadyEvent));
    if (!ready) {
        ADD_FAILURE() << "cannot make the event " << kReadyEvent << ": " << ErrorDescription(GetLastError());
        return nullptr;
    }
    ResetEvent(ready.get());  // a previous instance may have left it set
    std::string why;
    UniqueHandle process = Launch(std::string(hidden ? "/user /hidden" : "/user") + " /state \"" + stateDir + "\"" +
                                      (extraArguments.empty() ? "" : " " + extraArguments),
                                  why);
    if (!process) {
        ADD_FAILURE() << "the user's instance did not start\n" << why;
        return nullptr;
    }
    HANDLE waits[] = { ready.get(), process.get() };
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, 10000);
    if (wait == WAIT_OBJECT_0)
        return process.release();
    DWORD code = 0;
    if (wait == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(process.get(), &code)) {
        ADD_FAILURE() << "the user's instance ended with exit code " << HexCode(code) << " before it was ready\n"
                      << why;
    } else if (wait == WAIT_TIMEOUT) {
        ADD_FAILURE() << "the user's instance was not ready within 10 s\n" << why;
    } else {
        ADD_FAILURE() << "waiting for the user's instance failed: " << ErrorDescription(GetLastError()) << "\n"
                      << why;
    }
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    NoteServerEndedByForce();
    return nullptr;
}

bool StopUserInstance(HANDLE process)
{
    if (!process)
        return false;
    const UniqueHandle owned(process);
    EnumWindows(CloseWindowOf, static_cast<LPARAM>(GetProcessId(process)));
    bool closed = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (!closed) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        NoteServerEndedByForce();
    }
    return closed;
}

DWORD JournalPid(const std::vector<std::string>& journal)
{
    for (auto line = journal.rbegin(); line != journal.rend(); ++line) {
        size_t pid = line->find(" pid=");
        if (line->rfind("start ", 0) == 0 && pid != std::string::npos)
            return static_cast<DWORD>(std::strtoul(line->c_str() + pid + 5, nullptr, 10));
    }
    return 0;
}

bool WaitProcessExit(DWORD pid, DWORD ms)
{
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process)
        return true;  // already gone
    return WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0;
}

void KillStrayStandIns()
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (lstrcmpiW(entry.szExeFile, L"excel-standin.exe") != 0)
            continue;
        if (const UniqueHandle process { OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID) }) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
            NoteServerEndedByForce();
        }
    }
}

void NoteServerEndedByForce()
{
    char path[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableA("ADDIN_TESTS_FORCED_END_FILE", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    const UniqueHandle note(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace addin::test
