#include <windows.h>

#include <cstdio>
#include <vector>

#include "automation/AddIns.h"
#include "automation/BusyRetry.h"
#include "automation/ExcelApp.h"
#include "commands/InstallXllHandler.h"
#include "commands/RunContext.h"
#include "commands/Settings.h"
#include "commands/TestXllHandler.h"
#include "commands/UninstallXllHandler.h"
#include "commands/Watchdog.h"

namespace addin {

namespace {

bool IsExistingFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The application resolves a relative path against its own current folder,
// not ours, so it is handed the path that the file check just found.
std::string AbsolutePath(const std::string& path)
{
    DWORD size = MAX_PATH;
    for (;;) {
        std::vector<char> buffer(size);
        const DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < size) {
            return std::string(buffer.data(), length);
        }
        size = length + 1;
    }
}

// Connects, runs the operation on the wanted text and writes its line while
// a started application is still held, so the line is out before its Quit,
// even if that Quit never returns. A failure is reported here rather than
// by Run for the same reason. The whole run is bounded in time, and calls
// that a busy application refuses are sent again within their own limit.
template <typename Operation>
bool RunAddInOperation(const std::string& argument, Operation operation, const char* successLine,
                       const char* failureLine)
{
    Watchdog watchdog(CallTimeoutMs());
    // Outlives the application below, so its Quit is retried too.
    BusyRetry busyRetry(BusyTimeoutMs());
    ExcelApp excel;
    bool ok = false;
    try {
        excel.Connect();
        const BstrValue wanted = AnsiToBstr(argument.c_str());
        ok = operation(excel, wanted);
    } catch (...) {
        watchdog.WriteResult(false, [] { PrintCurrentFailure(); });
        return false;
    }
    watchdog.WriteResult(ok, [&] { std::printf("%s", ok ? successLine : failureLine); });
    return ok;
}

}  // namespace

bool InstallXllHandler::Execute(const std::string& argument)
{
    if (RefuseOutsideUserAccount()) {
        return false;
    }
    if (!IsExistingFile(argument)) {
        std::printf("Error: file '%s' not found", argument.c_str());
        return false;
    }
    return RunAddInOperation(
        argument,
        [&argument](const ExcelApp& excel, const BstrValue& wanted) {
            const BstrValue addPath = AnsiToBstr(AbsolutePath(argument).c_str());
            return InstallAddIn(excel, wanted, addPath);
        },
        "Success", "Error: install failed");
}

bool UninstallXllHandler::Execute(const std::string& argument)
{
    if (RefuseOutsideUserAccount()) {
        return false;
    }
    return RunAddInOperation(argument, &UninstallAddIn, "Success", "Error: uninstall failed");
}

bool TestXllHandler::Execute(const std::string& argument)
{
    if (RefuseOutsideUserAccount()) {
        return false;
    }
    // "Success" either way: the answer is the exit code.
    return RunAddInOperation(argument, &IsAddInInstalled, "Success: add in IS installed",
                             "Success: add in IS NOT installed");
}

}  // namespace addin
