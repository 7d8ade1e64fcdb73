/* An XLL that passes every file check yet cannot be loaded: its DllMain
   refuses, as one does whose dependencies or start-up checks fail. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}

__declspec(dllexport) int WINAPI xlAutoOpen(void)
{
    return 1;
}
