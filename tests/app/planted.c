/* A DLL that only the folder of the test programs holds: the tool must never
   load a DLL from there by name. */
#include <windows.h>

__declspec(dllexport) int PlantedMarker(void)
{
    return 42;
}
