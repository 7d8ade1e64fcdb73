#include "windows/ProcessSource.h"

#include <tlhelp32.h>
#include <winternl.h>
#include <wtsapi32.h>

#include "windows/Handles.h"
#include "windows/ProcessFacts.h"
#include "windows/SystemLibrary.h"
#include "windows/WindowEnumerator.h"

namespace addin {

namespace {

ProcessSource liveSource;
ProcessSource* replacedBy = nullptr;  // null: the live source is in force

using EnumerateProcessesFunction = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_PROCESS_INFOW*, DWORD*);
using FreeMemoryFunction = void(WINAPI*)(PVOID);

// wtsapi32.dll is loaded on first use, from the system folder: not every
// run needs it, and the program's imports stay the few DLLs every Windows has.
struct TerminalServices {
    EnumerateProcessesFunction enumerate = nullptr;
    FreeMemoryFunction free = nullptr;
};

const TerminalServices& LoadTerminalServices() noexcept
{
    static TerminalServices functions;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        if (const HMODULE module = LoadSystemLibrary(L"wtsapi32.dll")) {
            functions.enumerate = reinterpret_cast<EnumerateProcessesFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "WTSEnumerateProcessesW")));
            functions.free = reinterpret_cast<FreeMemoryFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "WTSFreeMemory")));
        }
    }
    return functions;
}

std::optional<std::vector<SessionProcess>> FromTerminalServices(DWORD sessionId)
{
    const TerminalServices& wts = LoadTerminalServices();
    if (wts.enumerate == nullptr || wts.free == nullptr) {
        return std::nullopt;
    }
    PWTS_PROCESS_INFOW list = nullptr;
    DWORD count = 0;
    if (!wts.enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count) || list == nullptr) {
        return std::nullopt;
    }
    std::vector<SessionProcess> processes;
    try {
        for (DWORD i = 0; i < count; ++i) {
            if (list[i].SessionId == sessionId && list[i].pProcessName != nullptr) {
                processes.push_back({list[i].ProcessId, list[i].pProcessName});
            }
        }
    } catch (...) {
        wts.free(list);
        throw;
    }
    wts.free(list);
    return processes;
}

std::optional<std::vector<SessionProcess>> FromSnapshot(DWORD sessionId)
{
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return std::nullopt;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
        return std::nullopt;
    }
    std::vector<SessionProcess> processes;
    do {
        // Reading another user's session needs a handle a standard user may
        // not get: such a process counts as in this session.
        DWORD session = 0;
        if (!ProcessIdToSessionId(entry.th32ProcessID, &session) || session == sessionId) {
            processes.push_back({entry.th32ProcessID, entry.szExeFile});
        }
    } while (Process32NextW(snapshot.get(), &entry));
    // The walk ends with ERROR_NO_MORE_FILES; anything else cut it short.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        return std::nullopt;
    }
    return processes;
}

using QueryInformationFunction = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

QueryInformationFunction LoadQueryInformation() noexcept
{
    // ntdll.dll is in every process from its start.
    static const QueryInformationFunction function = reinterpret_cast<QueryInformationFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return function;
}

// ProcessCommandLineInformation: the command line as a UNICODE_STRING
// followed by its text, from Windows 8.1 on, with the least access.
const ULONG processCommandLineInformation = 60;

std::optional<std::wstring> CommandLineByQuery(DWORD processId, QueryInformationFunction query)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(4096);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(process.get(), processCommandLineInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) {
            const UNICODE_STRING* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            if (text->Buffer == nullptr) {
                return std::wstring();
            }
            return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
        }
        if (needed <= buffer.size()) {
            return std::nullopt;
        }
        buffer.resize(needed);
    }
    return std::nullopt;
}

bool IsWow64(HANDLE process) noexcept
{
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

// Before Windows 8.1 (and under Wine, which has no information class for
// it) the command line is only in the process's own memory, behind its
// process environment block. Read there only when the process has this
// process's word size: the block's layout differs between the two.
std::optional<std::wstring> CommandLineFromMemory(DWORD processId, QueryInformationFunction query)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process || IsWow64(process.get()) != IsWow64(GetCurrentProcess())) {
        return std::nullopt;
    }
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG size = 0;
    if (query(process.get(), ProcessBasicInformation, &basic, sizeof basic, &size) < 0 ||
        basic.PebBaseAddress == nullptr) {
        return std::nullopt;
    }
    PEB block = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    SIZE_T read = 0;
    if (!ReadProcessMemory(process.get(), basic.PebBaseAddress, &block, sizeof block, &read) ||
        block.ProcessParameters == nullptr ||
        !ReadProcessMemory(process.get(), block.ProcessParameters, &parameters, sizeof parameters, &read)) {
        return std::nullopt;
    }
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!text.empty() && (!ReadProcessMemory(process.get(), parameters.CommandLine.Buffer, &text[0],
                                             text.size() * sizeof(wchar_t), &read) ||
                          read != text.size() * sizeof(wchar_t))) {
        return std::nullopt;
    }
    return text;
}

bool SameSwitch(const std::wstring& word, const wchar_t* name)
{
    return word.size() > 1 && (word[0] == L'/' || word[0] == L'-') &&
           CompareStringOrdinal(word.c_str() + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

class XlMainWindows final : public WindowEnumerator {
public:
    explicit XlMainWindows(std::vector<MainWindow>& found) : found(found) {}

protected:
    bool OnWindow(HWND window) override
    {
        if (!IsExcelMainWindow(window)) {
            return true;
        }
        MainWindow entry;
        entry.window = window;
        entry.threadId = GetWindowThreadProcessId(window, &entry.processId);
        if (entry.threadId != 0 && entry.processId != 0) {
            entry.visible = IsWindowVisible(window) != FALSE;
            found.push_back(entry);
        }
        return true;
    }
    void Begin() override { found.clear(); }

private:
    std::vector<MainWindow>& found;  // not owning: the caller's list
};

}  // namespace

std::optional<std::vector<SessionProcess>> ProcessSource::SessionProcesses(DWORD sessionId)
{
    std::optional<std::vector<SessionProcess>> processes = FromTerminalServices(sessionId);
    return processes ? processes : FromSnapshot(sessionId);
}

Account ProcessSource::AccountOf(DWORD processId)
{
    return ReadLiveAccount(processId);
}

std::optional<std::wstring> ProcessSource::CommandLineOf(DWORD processId)
{
    const QueryInformationFunction query = LoadQueryInformation();
    if (query == nullptr) {
        return std::nullopt;
    }
    std::optional<std::wstring> text = CommandLineByQuery(processId, query);
    return text ? text : CommandLineFromMemory(processId, query);
}

bool ProcessSource::MainWindows(std::vector<MainWindow>& windows)
{
    XlMainWindows enumerator(windows);
    return enumerator.Enumerate();
}

ProcessSource& CurrentProcessSource() noexcept
{
    return replacedBy != nullptr ? *replacedBy : liveSource;
}

ProcessSource* SetProcessSource(ProcessSource* source) noexcept
{
    ProcessSource* const replaced = replacedBy;
    replacedBy = source;
    return replaced;
}

bool StartedByAutomation(const std::wstring& commandLine)
{
    // Words as the C run-time parts them, enough to tell switches from the
    // quoted path before them.
    std::wstring word;
    bool quoted = false;
    auto isSwitch = [&] { return SameSwitch(word, L"automation") || SameSwitch(word, L"embedding"); };
    for (const wchar_t c : commandLine) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            if (isSwitch()) {
                return true;
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return isSwitch();
}

}  // namespace addin
