/* The add-in the documentation's examples install: a DLL with the two
   entry points the spreadsheet application calls on load and unload. They
   take no arguments, so the calling conventions agree on x86 too, and a
   plain export keeps the undecorated names the application looks up. */
__declspec(dllexport) int xlAutoOpen(void)
{
    return 1;
}

__declspec(dllexport) int xlAutoClose(void)
{
    return 1;
}
