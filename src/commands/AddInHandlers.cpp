#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "automation/AddIns.h"
#include "automation/BusyRetry.h"
#include "automation/ComError.h"
#include "automation/ExcelApp.h"
#include "commands/AddInFileLines.h"
#include "commands/Catalog.h"
#include "commands/CheckXllHandler.h"
#include "commands/InstallXllHandler.h"
#include "commands/Output.h"
#include "commands/RunLog.h"
#include "commands/RunContext.h"
#include "commands/Settings.h"
#include "commands/TestXllHandler.h"
#include "commands/UninstallXllHandler.h"
#include "commands/Watchdog.h"
#include "files/AddInFile.h"
#include "files/AddInList.h"
#include "files/AddInNames.h"
#include "files/CanonicalPath.h"
#include "files/RegisteredApplication.h"
#include "windows/Handles.h"
#include "windows/ProcessFacts.h"
#include "windows/Processes.h"
#include "windows/Text.h"

namespace addin {

namespace {

const wchar_t applicationProgId[] = L"Excel.Application";

// Whether the add-in is installed, from the user's add-in list in the
// registry, which is what the application's next start loads; none when the
// application itself must be asked. Only while no instance runs in this
// session: one that runs may change the list when it closes, and one told to
// quit may be writing it now, so processes are looked at, not windows. Every
// doubt leads to the application: an unknown version (or a CurVer that the
// registered executable disagrees with), a list that cannot be read or is
// not in the shape the application writes, a Store install (its user
// registry is virtualized), or a process list that cannot be had.
std::optional<bool> InstalledByUserList(const std::string& argument)
{
    if (DetectThroughAutomationOnly()) {
        return std::nullopt;
    }
    const std::wstring executable = RegisteredServerExecutable(HKEY_CLASSES_ROOT, applicationProgId);
    if (executable.empty() || IsStorePackage(executable)) {
        return std::nullopt;
    }
    const ProcessFacts facts = ReadLiveProcessFacts();
    if (!facts.sessionKnown) {
        return std::nullopt;
    }
    const std::optional<bool> running =
        ImageRunsInSession(std::wstring(AddInFileName(executable)), facts.sessionId);
    if (!running || *running) {
        return std::nullopt;
    }
    const std::wstring version = CheckedApplicationVersionKey(HKEY_CLASSES_ROOT, applicationProgId);
    if (version.empty()) {
        return std::nullopt;
    }
    UniqueKey list;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, AddInListKeyPath(version).c_str(), 0, KEY_QUERY_VALUE, list.put()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::optional<std::vector<std::wstring>> paths = ReadOpenAddIns(list.get());
    // The same conversion the application's lookup gets; its failure is
    // reported there.
    std::wstring wanted;
    if (!paths || !TryWideFromCodePage(argument.c_str(), wanted)) {
        return std::nullopt;
    }
    return ListsAddIn(*paths, wanted);  // none: ask the application
}

// The run log hears of each add-in an install replaces before its put, so a
// run the time limit ends there still says what it set not installed.
class LoggedInstallProgress final : public InstallProgress {
public:
    void Replacing(std::wstring_view fullName) noexcept override { RunLog::NoteReplacing(fullName); }
    void Installed() noexcept override { RunLog::NoteReplacementKept(); }
    void RolledBack(bool restored) noexcept override { RunLog::NoteRolledBack(restored); }
};

// Every check xllInstall makes before it reaches the application, in the
// order its refusals come (AddInFile.h), with the settings that turn some
// off. xllCheck stops here.
AddInFileVerdict CheckBeforeApplication(const std::wstring& path, std::string& missingDll)
{
    std::optional<bool> publisherTrusted;
    bool dependencyCheckStopped = false;
    bool policySkipped = false;
    const AddInFileVerdict verdict =
        CheckAddInFile(path, HKEY_CLASSES_ROOT, applicationProgId,
                       DependencyCheckEnabled() ? DependencyCheck::On : DependencyCheck::Off, &missingDll,
                       PolicyCheckEnabled() ? PolicyCheck::On : PolicyCheck::Off, &publisherTrusted,
                       &dependencyCheckStopped, &policySkipped);
    if (dependencyCheckStopped) {
        RunLog::NoteDependencyCheckStopped();
    }
    if (policySkipped) {
        RunLog::NotePolicyCheckSkipped();
    }
    if (publisherTrusted == false) {
        RunLog::NoteUntrustedPublisher();
    }
    return verdict;
}

// Connects, runs the operation on the wanted text and writes its line while
// a started application is still held, so the line is out before its Quit,
// even if that Quit never returns. A failure is reported here rather than
// by Run for the same reason. The whole run is bounded in time by the
// caller's watchdog, and calls that a busy application refuses are sent
// again within their own limit.
template <typename Operation>
bool RunAddInOperation(Watchdog& watchdog, const std::string& argument, Operation operation,
                       const char* successLine, const char* failureLine)
{
    // Outlives the application below, so its Quit is retried too.
    BusyRetry busyRetry(BusyTimeoutMs());
    RunLogNotes notes;
    ExcelApp excel(notes);
    const Watchdog::Guard guard(watchdog, excel);
    bool ok = false;
    bool failed = false;
    try {
        excel.Connect();
        RunLog::NoteReached(excel.HowReached());
        const BstrValue wanted = AnsiToBstr(argument.c_str());
        ok = operation(excel, wanted);
    } catch (...) {
        RunLog::NoteReached(excel.HowReached());
        watchdog.WriteResult(false, [] { PrintCurrentFailure(); });
        failed = true;
    }
    if (!failed) {
        watchdog.WriteResult(ok, [&] { PrintOutput("%s", ok ? successLine : failureLine); });
    }
    // Quit here rather than when excel goes, so a failure reaches the log;
    // so does one that never returns, when the time limit ends the run.
    const bool quitting = excel.QuitOnRelease();
    RunLog::NoteQuitPending(quitting);
    const bool quit = excel.QuitStartedInstance();
    RunLog::NoteQuitPending(false);
    if (!quit) {
        RunLog::NoteQuitFailed();
    }
    return ok && !failed;
}

}  // namespace

bool InstallXllHandler::Refused() const
{
    return RefuseOutsideUserAccount();
}

bool UninstallXllHandler::Refused() const
{
    return RefuseOutsideUserAccount();
}

bool TestXllHandler::Refused() const
{
    return RefuseOutsideUserAccount();
}

bool CheckXllHandler::Refused() const
{
    return RefuseOutsideUserAccount();
}

bool InstallXllHandler::Execute(const std::string& argument)
{
    // Armed before the file is read: a header on a stalled network share
    // must not hold the run beyond its limit either.
    Watchdog watchdog(CallTimeoutMs());
    // The application resolves a relative path against its own current
    // folder, not ours, so it is handed the very path that was checked, in
    // the one spelling every command compares (files/CanonicalPath): it
    // lists the add-in under the spelling it was added by.
    const std::wstring path = CanonicalPath(AbsoluteWidePath(argument));
    std::string missingDll;
    const AddInFileVerdict verdict = CheckBeforeApplication(path, missingDll);
    if (verdict != AddInFileVerdict::Ok) {
        watchdog.WriteResult(false,
                             [&] { PrintOutput("%s", AddInFileLine(verdict, argument, missingDll).c_str()); });
        return false;
    }
    return RunAddInOperation(
        watchdog, argument,
        [&path](const ExcelApp& excel, const BstrValue&) {
            // The very file that was checked, not the argument: a bare or
            // relative argument must not pick another folder's add-in of
            // that name.
            const BstrValue addPath(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
            if (!addPath.HasString()) {
                RaiseComError(E_OUTOFMEMORY);
            }
            LoggedInstallProgress progress;
            const InstallOutcome outcome = InstallAddIn(excel, addPath, &progress);
            if (!outcome.failure.empty()) {
                RunLog::NoteDetail(&outcome.failure);
            }
            return outcome.installed;
        },
        successLine, installFailedLine);
}

bool CheckXllHandler::Execute(const std::string& argument)
{
    // Bounded like xllInstall: the same reads, on the same shares.
    Watchdog watchdog(CallTimeoutMs());
    std::string missingDll;
    const AddInFileVerdict verdict = CheckBeforeApplication(CanonicalPath(AbsoluteWidePath(argument)), missingDll);
    // With no application registered, xllInstall fails on connecting; so
    // does this, with the same line.
    CLSID classId = {};
    const HRESULT registered = CLSIDFromProgID(applicationProgId, &classId);
    if (verdict == AddInFileVerdict::Ok && FAILED(registered)) {
        try {
            RaiseComError(registered);
        } catch (...) {
            watchdog.WriteResult(false, [] { PrintCurrentFailure(); });
        }
        return false;
    }
    const bool ok = verdict == AddInFileVerdict::Ok;
    const std::string line = ok ? FormatText(canBeInstalledLine, PrintableText(argument).c_str())
                                : AddInFileLine(verdict, argument, missingDll);
    watchdog.WriteResult(ok, [&] { PrintOutput("%s", line.c_str()); });
    return ok;
}

bool UninstallXllHandler::Execute(const std::string& argument)
{
    Watchdog watchdog(CallTimeoutMs());
    return RunAddInOperation(watchdog, argument, &UninstallAddIn, successLine, uninstallFailedLine);
}

bool TestXllHandler::Execute(const std::string& argument)
{
    // "Success" either way: the answer is the exit code.
    const char* const installedLine = isInstalledLine;
    const char* const failureLine = isNotInstalledLine;
    Watchdog watchdog(CallTimeoutMs());
    std::optional<bool> installed;
    try {
        installed = InstalledByUserList(argument);
    } catch (...) {
        // Out of memory on the way: the application is asked instead.
    }
    if (installed) {
        RunLog::NoteReached(Reached::Registry);
        watchdog.WriteResult(*installed, [&] { PrintOutput("%s", *installed ? installedLine : failureLine); });
        return *installed;
    }
    return RunAddInOperation(watchdog, argument, &IsAddInInstalled, installedLine, failureLine);
}

}  // namespace addin
