/* The dependent add-in's own DLL, shipped beside it or forgotten; it imports
   a DLL of its own in turn. */
#include <windows.h>

__declspec(dllimport) int LeafValue(void);

__declspec(dllexport) int DependencyValue(void)
{
    return LeafValue() + 1;
}
