#include <objbase.h>

#include <cstdio>

#include "app/CommandTable.h"
#include "app/DllSearch.h"

int main(int argc, char* argv[])
{
    addin::RestrictDllSearch();
    const addin::CommandLine commandLine{argc, argv};
    addin::CommandTable table;
    addin::ArgvHandler* const handler = table.SelectHandler(commandLine);
    if (handler == nullptr) {
        std::printf("\nUsage: %s", table.BuildUsage(commandLine).c_str());
        return addin::exitUsage;
    }
    // COM lives around the command alone; its result is not needed, the
    // command's first call reports any trouble.
    CoInitialize(nullptr);
    const bool ok = handler->Run(commandLine);
    CoUninitialize();
    return ok ? addin::exitSucceeded : addin::exitFailed;
}
