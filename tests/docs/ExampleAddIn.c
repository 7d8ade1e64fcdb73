/* The add-in the documentation's examples install: a DLL with the two
   entry points the spreadsheet application calls on load and unload. The
   .def file exports them by their plain names, as the application looks
   them up. */
#include <windows.h>

int WINAPI xlAutoOpen(void)
{
    return 1;
}

int WINAPI xlAutoClose(void)
{
    return 1;
}
