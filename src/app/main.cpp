#include <windows.h>

#include "app/DllSearch.h"
#include "app/RunTool.h"

int main(int argc, char* argv[])
{
    addin::RestrictDllSearch();
    // A look into a drive without its disk (a card reader on PATH) must fail
    // at once, not wait on the system's prompt in a run nobody watches.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    return addin::RunTool({argc, argv});
}
