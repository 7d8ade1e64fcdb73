#include <windows.h>

#include <cstdio>
#include <vector>

#include "automation/AddIns.h"
#include "automation/ExcelApp.h"
#include "commands/InstallXllHandler.h"
#include "commands/TestXllHandler.h"
#include "commands/UninstallXllHandler.h"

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

}  // namespace

bool InstallXllHandler::Execute(const std::string& argument)
{
    if (!IsExistingFile(argument)) {
        std::printf("Error: file '%s' not found", argument.c_str());
        return false;
    }
    ExcelApp excel;
    excel.Connect();
    bool ok = false;
    {
        const BstrValue wanted = AnsiToBstr(argument.c_str());
        const BstrValue addPath = AnsiToBstr(AbsolutePath(argument).c_str());
        ok = InstallAddIn(excel, wanted, addPath);
    }
    std::printf("%s", ok ? "Success" : "Error: install failed");
    return ok;
}

bool UninstallXllHandler::Execute(const std::string& argument)
{
    ExcelApp excel;
    excel.Connect();
    bool ok = false;
    {
        const BstrValue wanted = AnsiToBstr(argument.c_str());
        ok = UninstallAddIn(excel, wanted);
    }
    std::printf("%s", ok ? "Success" : "Error: uninstall failed");
    return ok;
}

bool TestXllHandler::Execute(const std::string& argument)
{
    ExcelApp excel;
    excel.Connect();
    bool installed = false;
    {
        const BstrValue wanted = AnsiToBstr(argument.c_str());
        installed = IsAddInInstalled(excel, wanted);
    }
    std::printf("Success: add in %s installed", installed ? "IS" : "IS NOT");
    return installed;
}

}  // namespace addin
