#include <windows.h>

#include "automation/AddIns.h"
#include "automation/BusyRetry.h"
#include "automation/ComError.h"
#include "automation/ExcelApp.h"
#include "commands/AddInFileLines.h"
#include "commands/InstallXllHandler.h"
#include "commands/Output.h"
#include "commands/RunLog.h"
#include "commands/RunContext.h"
#include "commands/Settings.h"
#include "commands/TestXllHandler.h"
#include "commands/UninstallXllHandler.h"
#include "commands/Watchdog.h"
#include "files/AddInFile.h"

namespace addin {

namespace {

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
    ExcelApp excel;
    const Watchdog::Guard guard(watchdog, excel);
    bool ok = false;
    try {
        excel.Connect();
        RunLog::NoteReached(excel.HowReached());
        const BstrValue wanted = AnsiToBstr(argument.c_str());
        ok = operation(excel, wanted);
    } catch (...) {
        RunLog::NoteReached(excel.HowReached());
        watchdog.WriteResult(false, [] { PrintCurrentFailure(); });
        return false;
    }
    watchdog.WriteResult(ok, [&] { PrintOutput("%s", ok ? successLine : failureLine); });
    return ok;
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

bool InstallXllHandler::Execute(const std::string& argument)
{
    // Armed before the file is read: a header on a stalled network share
    // must not hold the run beyond its limit either.
    Watchdog watchdog(CallTimeoutMs());
    // The application resolves a relative path against its own current
    // folder, not ours, so it is handed the very path that was checked.
    const std::wstring path = AbsoluteWidePath(argument);
    std::string missingDll;
    const AddInFileVerdict verdict =
        CheckAddInFile(path, HKEY_CLASSES_ROOT, L"Excel.Application",
                       DependencyCheckEnabled() ? DependencyCheck::On : DependencyCheck::Off, &missingDll);
    if (verdict != AddInFileVerdict::Ok) {
        watchdog.WriteResult(false,
                             [&] { PrintOutput("%s", AddInFileLine(verdict, argument, missingDll).c_str()); });
        return false;
    }
    return RunAddInOperation(
        watchdog, argument,
        [&path](const ExcelApp& excel, const BstrValue& wanted) {
            const BstrValue addPath(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
            if (!addPath.HasString()) {
                RaiseComError(E_OUTOFMEMORY);
            }
            return InstallAddIn(excel, wanted, addPath);
        },
        "Success", "Error: install failed");
}

bool UninstallXllHandler::Execute(const std::string& argument)
{
    Watchdog watchdog(CallTimeoutMs());
    return RunAddInOperation(watchdog, argument, &UninstallAddIn, "Success", "Error: uninstall failed");
}

bool TestXllHandler::Execute(const std::string& argument)
{
    // "Success" either way: the answer is the exit code.
    Watchdog watchdog(CallTimeoutMs());
    return RunAddInOperation(watchdog, argument, &IsAddInInstalled, "Success: add in IS installed",
                             "Success: add in IS NOT installed");
}

}  // namespace addin
