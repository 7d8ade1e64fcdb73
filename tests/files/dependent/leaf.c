/* The last DLL of the dependent add-in's chain: imports system DLLs only. */
#include <windows.h>

__declspec(dllexport) int LeafValue(void)
{
    return 2;
}
