#include "commands/RunLog.h"

#include <algorithm>

#include <cstdio>
#include <vector>

#include "addin-tool-version.h"
#include "automation/BusyRetry.h"
#include "commands/AddInFileLines.h"
#include "commands/Catalog.h"
#include "commands/Output.h"
#include "commands/Settings.h"
#include "windows/Handles.h"
#include "windows/ProcessFacts.h"
#include "windows/SystemLibrary.h"
#include "windows/Text.h"

namespace addin {

namespace {

// Set by the main thread before any other thread starts.
RunLog* currentLog = nullptr;

// A JSON string, quotes included, in UTF-8.
std::string JsonString(const std::wstring& text)
{
    std::wstring escaped = L"\"";
    for (const wchar_t c : text) {
        switch (c) {
        case L'"': escaped += L"\\\""; break;
        case L'\\': escaped += L"\\\\"; break;
        case L'\b': escaped += L"\\b"; break;
        case L'\f': escaped += L"\\f"; break;
        case L'\n': escaped += L"\\n"; break;
        case L'\r': escaped += L"\\r"; break;
        case L'\t': escaped += L"\\t"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
                wchar_t code[8];
                std::swprintf(code, 8, L"\\u%04x", static_cast<unsigned>(c));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    escaped += L'"';
    return ToUtf8(escaped);
}

const char* ReachedName(Reached how)
{
    switch (how) {
    case Reached::RunningObjectTable: return "runningObjectTable";
    case Reached::Window: return "window";
    case Reached::Started: return "started";
    case Reached::Registry: return "registry";
    case Reached::Joined: return "joined";
    case Reached::None: break;
    }
    return "none";
}

using GetUserNameExWFunction = BOOLEAN(WINAPI*)(int nameFormat, LPWSTR name, PULONG size);

// DOMAIN\user, which tells a domain account from a local one of the same
// name; the bare name where that form cannot be had. secur32 is loaded from
// the system folder at run time: a static import would be looked for beside
// the executable first.
std::wstring UserName()
{
    const int nameSamCompatible = 2;  // EXTENDED_NAME_FORMAT's NameSamCompatible
    const UniqueModule secur32(LoadSystemLibrary(L"secur32.dll"));
    if (secur32) {
        const auto getUserNameEx = reinterpret_cast<GetUserNameExWFunction>(
            reinterpret_cast<void*>(GetProcAddress(secur32.get(), "GetUserNameExW")));
        wchar_t name[512];
        ULONG size = 512;
        if (getUserNameEx != nullptr && getUserNameEx(nameSamCompatible, name, &size) && name[0] != 0) {
            return std::wstring(name);
        }
    }
    wchar_t name[257];
    DWORD size = 257;
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

std::optional<bool> IsElevated()
{
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return std::nullopt;
    }
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        return std::nullopt;
    }
    return elevation.TokenIsElevated != 0;
}

std::string SystemText(DWORD code)
{
    const std::string text = SystemMessageText(code);
    return text.empty() ? "no description available" : text;
}

// How long a run waits for its turn to append before it writes anyway.
const DWORD appendTurnMs = 2000;

// The lowest `digits` hexadecimal digits of value, appended to text.
void AppendHex(std::wstring& text, unsigned long long value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        text += L"0123456789abcdef"[(value >> shift) & 0xF];
    }
}

}  // namespace

// The name of the mutex that runs appending to one log take turns on. Named
// after the file itself, not the text of its path: "C:\Logs\x.log",
// "c:/logs/X.LOG", a mapped drive's path and a hard link all reach one file,
// and every run writing it must take turns with every other. The volume's
// serial number and the file's index name it; where the file system cannot
// give them, its final path (links and drive mappings resolved) does,
// hashed (FNV-1a, without regard to case) to fit a name.
std::wstring RunLogAppendLockName(HANDLE file)
{
    std::wstring name = L"Local\\addin-tool-log-";
    BY_HANDLE_FILE_INFORMATION identity = {};
    if (GetFileInformationByHandle(file, &identity)) {
        AppendHex(name, identity.dwVolumeSerialNumber, 8);
        name += L'-';
        AppendHex(name, (static_cast<unsigned long long>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow, 16);
        return name;
    }
    std::wstring finalPath(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, &finalPath[0], static_cast<DWORD>(finalPath.size()), 0);
    if (length >= finalPath.size()) {
        finalPath.resize(length);
        length = GetFinalPathNameByHandleW(file, &finalPath[0], static_cast<DWORD>(finalPath.size()), 0);
    }
    if (length == 0 || length >= finalPath.size()) {
        return std::wstring();
    }
    finalPath.resize(length);
    CharUpperBuffW(&finalPath[0], length);
    unsigned long long hash = 14695981039346656037ULL;
    for (const wchar_t unit : finalPath) {
        hash = (hash ^ static_cast<unsigned long long>(unit)) * 1099511628211ULL;
    }
    name += L"path-";
    AppendHex(name, hash, 16);
    return name;
}

std::string IsoLocalTime(const SYSTEMTIME& local, long offsetMinutes)
{
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02ld:%02ld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds, sign, offset / 60,
                  offset % 60);
    return text;
}

std::string FormatRunLogLine(const RunLogEntry& entry)
{
    std::string line = "{";
    // One "name":value pair, the comma before every one but the first.
    auto add = [&line](const char* name, const std::string& value) {
        line += line.size() > 1 ? ",\"" : "\"";
        line += name;
        line += "\":";
        line += value;
    };
    add(timeField, "\"" + entry.time + "\"");
    add(versionField, "\"" + entry.version + "\"");
    add(userField, JsonString(entry.user));
    add(sessionField, entry.session ? std::to_string(*entry.session) : std::string("null"));
    add(elevatedField, !entry.elevated ? "null" : *entry.elevated ? "true" : "false");
    add(commandLineField, JsonString(entry.commandLine));
    add(reachedField, "\"" + std::string(ReachedName(entry.reached)) + "\"");
    add(busyRetriesField, std::to_string(entry.busyRetries));
    add(resultField, JsonString(WideFromCodePage(entry.output)));
    if (!entry.detail.empty()) {
        add(detailField, JsonString(entry.detail));
    }
    if (!entry.replaced.empty()) {
        std::string list = "[";
        for (std::size_t i = 0; i < entry.replaced.size(); ++i) {
            list += (i == 0 ? "" : ",") + JsonString(entry.replaced[i]);
        }
        add(replacedField, list + "]");
    }
    if (entry.rolledBack) {
        add(rolledBackField, *entry.rolledBack ? "true" : "false");
    }
    add(exitCodeField, std::to_string(entry.exitCode));
    if (entry.endedInstance) {
        add(endedInstanceField, std::to_string(*entry.endedInstance));
    }
    if (entry.startedUnidentified) {
        add(startedUnidentifiedField, "true");
    }
    if (entry.quitFailed) {
        add(quitFailedField, "true");
    }
    if (entry.leftClosing) {
        add(leftClosingField, "true");
    }
    if (entry.unreachableInstances > 0) {
        add(unreachableInstancesField, std::to_string(entry.unreachableInstances));
    }
    if (!entry.undoneInstances.empty()) {
        std::string list = "[";
        for (std::size_t i = 0; i < entry.undoneInstances.size(); ++i) {
            list += (i == 0 ? "" : ",") + std::to_string(entry.undoneInstances[i]);
        }
        add(undoneInstancesField, list + "]");
    }
    if (entry.closeWaitMs) {
        add(closeWaitMsField, std::to_string(*entry.closeWaitMs));
    }
    if (entry.turnTaken && entry.turn != RunTurn::Outcome::Held) {
        add(turnField, entry.turn == RunTurn::Outcome::Abandoned   ? "\"abandoned\""
                       : entry.turn == RunTurn::Outcome::TimedOut ? "\"timedOut\""
                                                                  : "\"unavailable\"");
    }
    add(durationMsField, std::to_string(entry.durationMs));
    if (!entry.dependencyCheck) {
        add(dependencyCheckField, "false");
    } else if (entry.dependencyCheckStopped) {
        add(dependencyCheckField, "\"stopped\"");
    }
    if (!entry.policyCheck) {
        add(policyCheckField, "false");
    } else if (entry.policyCheckSkipped) {
        add(policyCheckField, "\"skipped\"");
    }
    if (entry.publisherTrusted == false) {
        add(publisherTrustedField, "false");
    }
    line += "}\r\n";
    return line;
}

RunLog::RunLog() noexcept : previous(currentLog)
{
    currentLog = this;
    QueryPerformanceCounter(&startCount);
    FILETIME utc = {};
    GetSystemTimeAsFileTime(&utc);
    SYSTEMTIME utcTime = {};
    FileTimeToSystemTime(&utc, &utcTime);
    FILETIME local = utc;
    if (SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &startLocal) &&
        SystemTimeToFileTime(&startLocal, &local)) {
        const LONGLONG difference = static_cast<LONGLONG>((ULONGLONG(local.dwHighDateTime) << 32) | local.dwLowDateTime) -
                                    static_cast<LONGLONG>((ULONGLONG(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
        // 100 ns units; offsets are whole minutes, so round away the
        // milliseconds the conversion may have cut.
        const LONGLONG perMinute = 600000000;
        offsetMinutes = static_cast<long>((difference + (difference < 0 ? -perMinute / 2 : perMinute / 2)) / perMinute);
    } else {
        startLocal = utcTime;
    }
    try {
        path = RunLogPath();
    } catch (...) {
        path.clear();
    }
    if (path.empty()) {
        return;
    }
    // Read now, on the main thread: the watchdog may write the line while
    // the command's thread is stuck anywhere, even inside the loader.
    user = UserName();
    // Append access, with no write access: every write lands at the end of
    // the file, also beside another run's writes. Its attributes readable
    // for the file's identity, which names the turn runs take. Shared for
    // deleting too, so the log can be renamed away while a run has it open.
    file.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        openError = GetLastError();
    } else {
        const std::wstring lockName = RunLogAppendLockName(file.get());
        if (!lockName.empty()) {
            appendLock.reset(CreateMutexW(nullptr, FALSE, lockName.c_str()));
        }
    }
}

RunLog::~RunLog()
{
    currentLog = previous;
}

RunLog* RunLog::Current() noexcept
{
    return currentLog;
}

void RunLog::NoteReached(Reached how) noexcept
{
    if (currentLog != nullptr) {
        currentLog->reached = static_cast<int>(how);
    }
}

void RunLog::NoteDetail(const std::wstring* detail) noexcept
{
    if (currentLog == nullptr || detail == nullptr || currentLog->detailClaimed.exchange(true)) {
        return;
    }
    try {
        currentLog->detail = *detail;
        currentLog->detailNoted = true;
    } catch (...) {
    }
}

void RunLog::NoteDependencyCheckStopped() noexcept
{
    if (currentLog != nullptr) {
        currentLog->dependencyCheckStopped = true;
    }
}

void RunLog::NoteReplacing(std::wstring_view fullName) noexcept
{
    if (currentLog == nullptr) {
        return;
    }
    AcquireSRWLockExclusive(&currentLog->replacedLock);
    try {
        // Each instance of the account replaces it in turn: one name, once.
        std::vector<std::wstring>& replaced = currentLog->replaced;
        const bool listed = std::any_of(replaced.begin(), replaced.end(), [&](const std::wstring& name) {
            return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), fullName.data(),
                                        static_cast<int>(fullName.size()), TRUE) == CSTR_EQUAL;
        });
        if (!listed) {
            replaced.emplace_back(fullName);
        }
    } catch (...) {
    }
    ReleaseSRWLockExclusive(&currentLog->replacedLock);
    currentLog->replacement = Replacement::NotRolledBack;
}

void RunLog::NoteReplacementKept() noexcept
{
    if (currentLog != nullptr && currentLog->replacement != Replacement::None) {
        currentLog->replacement = Replacement::Kept;
    }
}

void RunLog::NoteRolledBack(bool restored) noexcept
{
    if (currentLog != nullptr && currentLog->replacement != Replacement::None) {
        currentLog->replacement = restored ? Replacement::RolledBack : Replacement::PartlyRolledBack;
    }
}

void RunLog::NoteEndedInstance(DWORD processId) noexcept
{
    if (currentLog != nullptr) {
        currentLog->endedInstance = processId;
    }
}

void RunLog::NoteUntrustedPublisher() noexcept
{
    if (currentLog != nullptr) {
        currentLog->untrustedPublisher = true;
    }
}

void RunLog::NotePolicyCheckSkipped() noexcept
{
    if (currentLog != nullptr) {
        currentLog->policyCheckSkipped = true;
    }
}

void RunLog::NoteStartedUnidentified() noexcept
{
    if (currentLog != nullptr) {
        currentLog->startedUnidentified = true;
    }
}

void RunLog::NoteQuitPending(bool pending) noexcept
{
    if (currentLog != nullptr) {
        currentLog->quitPending = pending;
    }
}

void RunLog::NoteUnreachableInstances(unsigned count) noexcept
{
    if (currentLog != nullptr) {
        currentLog->unreachableInstances = count;
    }
}

void RunLog::NoteUndone(const std::vector<DWORD>& processIds) noexcept
{
    if (currentLog == nullptr || processIds.empty() || currentLog->undoneClaimed.exchange(true)) {
        return;
    }
    try {
        currentLog->undone = processIds;
        currentLog->undoneNoted = true;
    } catch (...) {
    }
}

void RunLog::NoteTurn(RunTurn::Outcome outcome) noexcept
{
    if (currentLog != nullptr) {
        currentLog->turn = static_cast<int>(outcome);
    }
}

void RunLog::NoteCloseWait(DWORD waitedMs) noexcept
{
    if (currentLog != nullptr) {
        currentLog->closeWaitMs = waitedMs;
    }
}

void RunLog::NoteLeftClosing() noexcept
{
    if (currentLog != nullptr) {
        currentLog->leftClosing = true;
    }
}

void RunLog::NoteQuitFailed() noexcept
{
    if (currentLog != nullptr) {
        currentLog->quitFailed = true;
    }
}

void RunLog::FinishCurrent(int exitCode, Failure failure) noexcept
{
    if (currentLog != nullptr) {
        if (failure == Failure::Unreported) {
            currentLog->unreported = true;
        }
        currentLog->Finish(exitCode);
    }
}

void RunLog::Finish(int exitCode) noexcept
{
    if (path.empty() || finished.exchange(true)) {
        return;
    }
    if (!file) {
        Report("CreateFileW", openError);
        return;
    }
    try {
        LARGE_INTEGER now = {};
        LARGE_INTEGER frequency = {};
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        RunLogEntry entry;
        entry.time = IsoLocalTime(startLocal, offsetMinutes);
        entry.version = ADDIN_TOOL_VERSION_TEXT;
        entry.user = user;
        // The live facts, not a source a test put in force for the refusals.
        const ProcessFacts facts = ReadLiveProcessFacts();
        if (facts.sessionKnown) {
            entry.session = facts.sessionId;
        }
        entry.elevated = IsElevated();
        entry.commandLine = GetCommandLineW();
        entry.reached = static_cast<Reached>(reached.load());
        entry.busyRetries = BusyRetry::ResentCalls();
        entry.output = OutputSoFar();
        if (detailNoted) {
            entry.detail = detail;
        }
        AcquireSRWLockShared(&replacedLock);
        try {
            entry.replaced = replaced;
        } catch (...) {
        }
        ReleaseSRWLockShared(&replacedLock);
        switch (replacement.load()) {
        case Replacement::NotRolledBack:
        case Replacement::PartlyRolledBack: entry.rolledBack = false; break;
        case Replacement::RolledBack: entry.rolledBack = true; break;
        case Replacement::None:
        case Replacement::Kept: break;
        }
        entry.exitCode = exitCode;
        entry.dependencyCheck = DependencyCheckEnabled();
        entry.dependencyCheckStopped = dependencyCheckStopped.load();
        entry.policyCheck = PolicyCheckEnabled();
        entry.policyCheckSkipped = policyCheckSkipped.load();
        if (untrustedPublisher) {
            entry.publisherTrusted = false;
        }
        if (const DWORD ended = endedInstance.load(); ended != 0) {
            entry.endedInstance = ended;
        }
        entry.startedUnidentified = startedUnidentified.load();
        entry.quitFailed = quitFailed.load() || quitPending.load();
        entry.leftClosing = leftClosing.load();
        entry.unreachableInstances = unreachableInstances.load();
        if (undoneNoted) {
            entry.undoneInstances = undone;
        }
        if (const long long waited = closeWaitMs.load(); waited >= 0) {
            entry.closeWaitMs = static_cast<DWORD>(waited);
        }
        if (const int taken = turn.load(); taken >= 0) {
            entry.turnTaken = true;
            entry.turn = static_cast<RunTurn::Outcome>(taken);
        }
        entry.durationMs = frequency.QuadPart > 0
                               ? static_cast<unsigned long long>((now.QuadPart - startCount.QuadPart) * 1000 /
                                                                 frequency.QuadPart)
                               : 0;
        const std::string line = FormatRunLogLine(entry);
        DWORD written = 0;
        // One write per line: concurrent runs' lines never interleave. An
        // append is one step on Windows' local disks, but not everywhere
        // (Wine finds the end, then writes, and two runs can find the same
        // end), so runs of one session also take turns. A turn is waited for
        // only briefly: a run must never hang on another's log.
        const DWORD turn = appendLock ? WaitForSingleObject(appendLock.get(), appendTurnMs) : WAIT_FAILED;
        const bool haveTurn = turn == WAIT_OBJECT_0 || turn == WAIT_ABANDONED;
        const BOOL wrote = WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        const DWORD writeError = GetLastError();
        if (haveTurn) {
            ReleaseMutex(appendLock.get());
        }
        if (!wrote) {
            Report("WriteFile", writeError);
        } else if (written != line.size()) {
            Report("WriteFile", ERROR_HANDLE_DISK_FULL);
        }
    } catch (...) {
        Report("RunLog", ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The one line the tool ever writes to standard error, straight to the
// handle: the run's own output and exit code stay as they were.
void RunLog::Report(const char* call, DWORD error) noexcept
{
    if (unreported) {
        return;
    }
    try {
        // One line, whatever the path holds: a path read from a file with CR
        // LF line ends carries a CR, a wrapper may pass a line feed, and
        // readers that split by Unicode's rules end lines at U+2028 too.
        std::string text = FormatText(runLogNotWrittenLine, ToUtf8(path).c_str(), call,
                                      static_cast<unsigned long>(error), SystemText(error).c_str());
        text = PrintableUtf8Line(text.substr(0, text.size() - 2)) + "\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } catch (...) {
    }
}

}  // namespace addin
