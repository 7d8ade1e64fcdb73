#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/AddIns.h"
#include "automation/BusyRetry.h"
#include "automation/ComError.h"
#include "automation/EveryInstance.h"
#include "automation/ExcelApp.h"
#include "automation/StartedClose.h"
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
#include "windows/RunTurn.h"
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
    const std::optional<std::vector<std::wstring>> paths = ReadUserAddInList(version);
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

// What a change must look like in the user's add-in list once the instance
// the run started has closed: wanted listed (an install) or not (an
// uninstall). xllTest changes nothing and has none.
struct KeptWhen {
    std::wstring wanted;
    bool listed = true;
};

// Whether the user's list names the add-in, as the registry answer reads it;
// none when that cannot be told.
std::optional<bool> UserListNames(const std::wstring& wanted)
{
    const std::wstring version = CheckedApplicationVersionKey(HKEY_CLASSES_ROOT, applicationProgId);
    if (version.empty()) {
        return std::nullopt;
    }
    const std::optional<std::vector<std::wstring>> paths = ReadUserAddInList(version);
    return paths ? ListsAddIn(*paths, wanted) : std::nullopt;
}

// Closes the instance the run started, waiting for its process to end, and
// tells whether the change is kept: the instance wrote it to the user's list
// as it closed. An instance that attached to a running one has nothing to
// close; one whose process could not be told is given the close limit, then
// judged by the list alone.
bool CloseAndKeep(ExcelApp& excel, const KeptWhen* kept)
{
    const bool quitting = excel.QuitOnRelease();
    RunLog::NoteQuitPending(quitting);
    const StartedClose close = CloseStartedInstance(excel, CloseLimitMs(CallTimeoutMs()));
    RunLog::NoteQuitPending(false);
    switch (close.kind) {
    case StartedClose::Kind::NotStarted:
        return true;
    case StartedClose::Kind::QuitFailed:
        RunLog::NoteQuitFailed();
        if (close.endedProcess != 0) {
            RunLog::NoteEndedInstance(close.endedProcess);
        }
        return false;
    case StartedClose::Kind::LeftClosing:
        RunLog::NoteCloseWait(close.waitedMs);
        RunLog::NoteLeftClosing();
        return false;
    case StartedClose::Kind::Closed:
        RunLog::NoteCloseWait(close.waitedMs);
        // An ended process that wrote its list: only a list that says
        // otherwise tells that the change did not reach it.
        return kept == nullptr || UserListNames(kept->wanted) != !kept->listed;
    case StartedClose::Kind::NotSeen:
        break;
    }
    if (kept == nullptr) {
        return true;
    }
    // No process to wait for: the list decides, read again until it holds
    // the change or the close limit has passed.
    const ULONGLONG end = GetTickCount64() + CloseLimitMs(CallTimeoutMs());
    for (;;) {
        if (UserListNames(kept->wanted) == kept->listed) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        PauseDispatchingMessages(250);
    }
}

// What a command does in one instance. apply makes the change, or reads
// the answer, and says whether it holds there. prepare, for a change, is
// called in each instance before apply and gives what puts that instance
// back as it was, should the change fail in a later one.
using Restore = std::function<void()>;
struct AddInWork {
    std::function<bool(const ExcelApp&, const BstrValue&)> apply;
    std::function<Restore(const ExcelApp&, const BstrValue&)> prepare;  // null: changes nothing
    const KeptWhen* kept = nullptr;  // null: changes nothing, or the list cannot be read for it
};

// The other instances of this account, as ExcelApp objects that are never
// asked to quit.
struct OtherApps {
    std::vector<DWORD> processIds;
    std::vector<std::unique_ptr<ExcelApp>> apps;
};

OtherApps AsApps(OtherInstancesReached reached)
{
    RunLog::NoteUnreachableInstances(reached.unreachable);
    OtherApps others;
    for (ReachedInstance& instance : reached.reached) {
        others.processIds.push_back(instance.processId);
        others.apps.push_back(std::make_unique<ExcelApp>(std::move(instance.application)));
    }
    return others;
}

// An answer holds only when every instance gives it: whichever closes last
// decides what the next start loads.
bool AnsweredByEvery(const ExcelApp& first, const OtherApps& others, const BstrValue& wanted, const AddInWork& work)
{
    if (!work.apply(first, wanted)) {
        return false;
    }
    for (const std::unique_ptr<ExcelApp>& app : others.apps) {
        if (!work.apply(*app, wanted)) {
            return false;
        }
    }
    return true;
}

// Makes the change in each instance in turn. When it fails in one, it is
// undone in those that had it, last first, and the failure is reported as
// it came: false, or the exception, raised again.
bool ChangedInEvery(const std::vector<const ExcelApp*>& apps, const std::vector<DWORD>& processIds,
                    const BstrValue& wanted, const AddInWork& work)
{
    std::vector<std::pair<DWORD, Restore>> changed;
    auto undo = [&]() noexcept {
        std::vector<DWORD> undone;
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
            try {
                if (it->second) {
                    it->second();
                }
                undone.push_back(it->first);
            } catch (...) {
                // The rest are still put back; the log lists those that were.
            }
        }
        RunLog::NoteUndone(undone);
    };
    try {
        for (std::size_t i = 0; i < apps.size(); ++i) {
            // The last one is never undone: nothing comes after it to fail.
            Restore restore = i + 1 < apps.size() ? work.prepare(*apps[i], wanted) : Restore();
            if (!work.apply(*apps[i], wanted)) {
                if (!changed.empty()) {
                    undo();
                }
                return false;
            }
            changed.emplace_back(processIds[i], std::move(restore));
        }
    } catch (...) {
        if (!changed.empty()) {
            undo();
        }
        throw;
    }
    return true;
}

// The work in the instance reached and in every other instance of this
// account that shows its window, each reached before anything is changed.
bool InEveryInstance(const ExcelApp& excel, const BstrValue& wanted, const AddInWork& work)
{
    const OtherApps others = AsApps(ReachOtherInstances(excel.Picture(), excel.ReachedProcessId()));
    if (!work.prepare) {
        return AnsweredByEvery(excel, others, wanted, work);
    }
    std::vector<const ExcelApp*> apps = {&excel};
    std::vector<DWORD> processIds = {excel.ReachedProcessId()};
    for (std::size_t i = 0; i < others.apps.size(); ++i) {
        apps.push_back(others.apps[i].get());
        processIds.push_back(others.processIds[i]);
    }
    return ChangedInEvery(apps, processIds, wanted, work);
}

// Connects, does the work in every instance of this account and writes the
// line. A change says Success only once the instance the run started has
// closed and written it, and every instance that appeared meanwhile has it
// too; xllTest writes its line first, so it is out even if the Quit never
// returns. Either way the turn is held until the started instance has
// ended: one still closing holds a list it would write over the next run's
// change. A failure is reported here rather than by Run, before the close.
// The whole run is bounded in time by the caller's watchdog, and calls that
// a busy application refuses are sent again within their own limit.
bool RunAddInOperation(Watchdog& watchdog, const std::string& argument, const AddInWork& work,
                       const char* successLine, const char* failureLine)
{
    const DWORD busyLimitMs = BusyTimeoutMs();
    const RunTurn turn(busyLimitMs);
    RunLog::NoteTurn(turn.Result());
    if (turn.Result() == RunTurn::Outcome::TimedOut) {
        const std::wstring detail = L"another run of this account held the turn past the busy limit";
        RunLog::NoteDetail(&detail);
        watchdog.WriteResult(false, [] { PrintLine(anotherRunLine); });
        return false;
    }
    // Outlives the application below, so its Quit is retried too.
    BusyRetry busyRetry(busyLimitMs);
    RunLogNotes notes;
    ExcelApp excel(notes);
    const Watchdog::Guard guard(watchdog, excel);
    std::optional<BstrValue> wanted;
    bool ok = false;
    bool failed = false;
    try {
        excel.Connect();
        RunLog::NoteReached(excel.HowReached());
        wanted.emplace(AnsiToBstr(argument.c_str()));
        ok = InEveryInstance(excel, *wanted, work);
    } catch (...) {
        RunLog::NoteReached(excel.HowReached());
        watchdog.WriteResult(false, [] { PrintCurrentFailure(); });
        failed = true;
    }
    if (failed || !ok || !work.prepare) {
        if (!failed) {
            watchdog.WriteResult(ok, [&] { PrintOutput("%s", ok ? successLine : failureLine); });
        }
        CloseAndKeep(excel, nullptr);
        return ok && !failed;
    }
    const bool started = excel.HowReached() == Reached::Started;
    const bool kept = CloseAndKeep(excel, work.kept);
    if (kept && started) {
        // A user's instance opened meanwhile read the list before the change
        // was written to it, and would write that old list back.
        try {
            const OtherApps appeared = AsApps(ReachEveryInstance());
            std::vector<const ExcelApp*> apps;
            for (const std::unique_ptr<ExcelApp>& app : appeared.apps) {
                apps.push_back(app.get());
            }
            if (!ChangedInEvery(apps, appeared.processIds, *wanted, work)) {
                watchdog.WriteResult(false, [&] { PrintOutput("%s", failureLine); });
                return false;
            }
        } catch (...) {
            watchdog.WriteResult(false, [] { PrintCurrentFailure(); });
            return false;
        }
    }
    watchdog.WriteResult(kept, [&] {
        if (kept) {
            PrintOutput("%s", successLine);
        } else {
            PrintLine(changeNotKeptLine);  // by its constant: the retry code knows it so
        }
    });
    return kept;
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
    const KeptWhen kept{path, true};
    AddInWork work;
    work.kept = &kept;
    // The very file that was checked, not the argument: a bare or relative
    // argument must not pick another folder's add-in of that name.
    const BstrValue addPath(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
    if (!addPath.HasString()) {
        RaiseComError(E_OUTOFMEMORY);
    }
    work.apply = [&addPath](const ExcelApp& excel, const BstrValue&) {
        LoggedInstallProgress progress;
        const InstallOutcome outcome = InstallAddIn(excel, addPath, &progress);
        if (!outcome.failure.empty()) {
            RunLog::NoteDetail(&outcome.failure);
        }
        return outcome.installed;
    };
    // Should a later instance fail, this one is put back as it was: the
    // file set not installed again unless it was installed, and every add-in
    // of its name that the install sets not installed (another version)
    // installed again, as an install's own rollback does.
    const std::wstring_view fileName = AddInFileName(path);
    const BstrValue name(SysAllocStringLen(fileName.data(), static_cast<UINT>(fileName.size())));
    if (!name.HasString()) {
        RaiseComError(E_OUTOFMEMORY);
    }
    work.prepare = [&addPath, &name](const ExcelApp& excel, const BstrValue&) -> Restore {
        const bool wasInstalled = IsAddInInstalled(excel, addPath);
        std::vector<DispatchPtr> installedBefore;
        for (ListedAddIn& item : FindAddIns(GetAddIns(excel), name)) {
            if (GetInstalled(item.Item())) {
                installedBefore.push_back(item.Item());
            }
        }
        if (wasInstalled && installedBefore.size() <= 1) {
            return nullptr;  // the file alone was installed: nothing to put back
        }
        return [&excel, &addPath, wasInstalled, installedBefore] {
            if (!wasInstalled) {
                UninstallAddIn(excel, addPath);
            }
            for (const DispatchPtr& item : installedBefore) {
                SetInstalled(item, true);
            }
        };
    };
    return RunAddInOperation(watchdog, argument, work, successLine, installFailedLine);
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
    // The list is read for the name as the application's lookup gets it.
    KeptWhen kept{std::wstring(), false};
    AddInWork work;
    work.kept = TryWideFromCodePage(argument.c_str(), kept.wanted) ? &kept : nullptr;
    work.apply = &UninstallAddIn;
    // The add-ins it finds installed are installed again.
    work.prepare = [](const ExcelApp& excel, const BstrValue& wanted) -> Restore {
        std::vector<DispatchPtr> installed;
        for (ListedAddIn& addIn : FindAddIns(GetAddIns(excel), wanted)) {
            if (GetInstalled(addIn.Item())) {
                installed.push_back(addIn.Item());
            }
        }
        if (installed.empty()) {
            return nullptr;
        }
        return [installed] {
            for (const DispatchPtr& addIn : installed) {
                SetInstalled(addIn, true);
            }
        };
    };
    return RunAddInOperation(watchdog, argument, work, successLine, uninstallFailedLine);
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
    AddInWork work;
    work.apply = &IsAddInInstalled;
    return RunAddInOperation(watchdog, argument, work, installedLine, failureLine);
}

}  // namespace addin
