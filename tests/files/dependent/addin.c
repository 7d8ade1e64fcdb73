/* An XLL that imports a function from a DLL of its own, so the loader must
   find that DLL before the add-in loads. */
#include <windows.h>

__declspec(dllimport) int DependencyValue(void);

int WINAPI xlAutoOpen(void)
{
    return DependencyValue() == 3;
}

int WINAPI xlAutoClose(void)
{
    return 1;
}
