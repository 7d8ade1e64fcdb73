#include "windows/WindowEnumerator.h"

#include <cstdio>

#include "windows/Text.h"

namespace addin {

bool WindowEnumerator::Enumerate()
{
    Begin();
    const BOOL walked = EnumWindows(&WindowEnumerator::EnumProc, reinterpret_cast<LPARAM>(this));
    End();
    return walked != FALSE;
}

BOOL CALLBACK WindowEnumerator::EnumProc(HWND window, LPARAM lParam)
{
    WindowEnumerator* const enumerator = reinterpret_cast<WindowEnumerator*>(lParam);
    return enumerator->OnWindow(window) ? TRUE : FALSE;
}

bool IsExcelMainWindow(HWND window)
{
    char className[100];
    if (GetClassNameA(window, className, sizeof className) == 0) {
        return false;
    }
    return lstrcmpiA(className, "XLMAIN") == 0;
}

namespace {

const char noSystemText[] = "no description available";

}  // namespace

void FormatFailureText(char* buffer, std::size_t size, const char* call, DWORD code,
                       const char* systemText) noexcept
{
    // snprintf never writes past size and always terminates; a long system
    // text is cut.
    std::snprintf(buffer, size, "%s failed with error %d: %s", call, static_cast<int>(code),
                  systemText != nullptr ? systemText : noSystemText);
}

const char* FormatLastError()
{
    static char failureText[200];
    const DWORD code = GetLastError();
    const UniqueLocal systemText = FetchSystemMessage(code);
    FormatFailureText(failureText, sizeof failureText, "EnumWindows", code,
                      static_cast<const char*>(systemText.get()));
    return failureText;
}

}  // namespace addin
