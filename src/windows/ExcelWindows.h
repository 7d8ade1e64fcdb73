#pragma once

#include <windows.h>

#include <vector>

namespace addin {

// The main windows (class XLMAIN) of this desktop that are visible, in the
// order the system lists top-level windows. A user's instance shows its main
// window; one started for automation keeps it hidden, so those are left out.
// False when the walk itself failed.
bool FindVisibleExcelMainWindows(std::vector<HWND>& windows);

// What a probe of a window's thread found.
enum class Probe {
    Answered,  // the thread read WM_NULL and answered it within the time
    NoAnswer,  // it did not, or the system already counts it as hung
    Gone,      // the window no longer exists
};

// Whether the window's thread reads its messages: WM_NULL is sent and
// answered within timeoutMs, or at once refused when the system already
// counts the thread as hung. Never waits longer than timeoutMs.
Probe ProbeWindow(HWND window, DWORD timeoutMs) noexcept;

// Probes each window as ProbeWindow does, all at once, each from a thread of
// its own (a window of the calling thread is probed on it): the whole takes
// one probe's time, however many threads do not answer. The answers in the
// order of windows.
std::vector<Probe> ProbeWindows(const std::vector<HWND>& windows, DWORD timeoutMs);

// The process that made the window; 0 when the window is gone.
DWORD WindowProcessId(HWND window) noexcept;

// A workbook window (class EXCEL7) anywhere below mainWindow, or null when
// the instance has no workbook open.
HWND FindWorkbookWindow(HWND mainWindow);

// Asks a workbook window for the object model it exposes (WM_GETOBJECT with
// OBJID_NATIVEOM, through AccessibleObjectFromWindow): the application's
// Window object, as an IDispatch reference the caller then owns. oleacc.dll
// is loaded from the system folder on first use, never found by a search.
HRESULT RequestNativeObjectModel(HWND workbookWindow, void** dispatch) noexcept;

}  // namespace addin
