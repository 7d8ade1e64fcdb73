/* The demo add-in: the smallest XLL the application loads. It registers no
   worksheet functions; loading and unloading it does nothing else. */
#include <windows.h>

int WINAPI xlAutoOpen(void)
{
    return 1;
}

int WINAPI xlAutoClose(void)
{
    return 1;
}
