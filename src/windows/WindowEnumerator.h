#pragma once

#include <windows.h>

#include <cstddef>

namespace addin {

// Visits every top-level window of the desktop.
class WindowEnumerator {
public:
    // Begin, the walk, End; true when the system's walk succeeded.
    bool Enumerate();
    // The callback handed to EnumWindows; lParam is the enumerator.
    static BOOL CALLBACK EnumProc(HWND window, LPARAM lParam);

protected:
    WindowEnumerator() = default;
    WindowEnumerator(const WindowEnumerator&) = delete;
    WindowEnumerator& operator=(const WindowEnumerator&) = delete;
    // Enumerators live only as locals of a command.
    ~WindowEnumerator() = default;

    // True goes on with the next window.
    virtual bool OnWindow(HWND window) = 0;
    virtual void Begin() {}
    virtual void End() {}
};

// Is this a main window of the spreadsheet application (class XLMAIN, in any
// letter case)? A window whose class cannot be read is not.
bool IsExcelMainWindow(HWND window);

// Text of the last failed window walk, read from the thread's last-error
// code; valid until the next call.
const char* FormatLastError();

// Writes "<call> failed with error <code>: <text>" into buffer, cut to fit.
// A null systemText stands for "the system has no text for the code".
void FormatFailureText(char* buffer, std::size_t size, const char* call, DWORD code,
                       const char* systemText) noexcept;

}  // namespace addin
