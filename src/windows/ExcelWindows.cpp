#include "windows/ExcelWindows.h"

#include "windows/SystemLibrary.h"

#include <objbase.h>

#include "windows/Handles.h"
#include "windows/WindowEnumerator.h"

namespace addin {

namespace {

class VisibleMainWindows final : public WindowEnumerator {
public:
    explicit VisibleMainWindows(std::vector<HWND>& found) : found(found) {}

protected:
    bool OnWindow(HWND window) override
    {
        if (IsWindowVisible(window) && IsExcelMainWindow(window)) {
            found.push_back(window);
        }
        return true;
    }
    void Begin() override { found.clear(); }

private:
    std::vector<HWND>& found;  // not owning: the caller's list
};

BOOL CALLBACK FindWorkbookChild(HWND window, LPARAM lParam)
{
    char className[16];
    if (GetClassNameA(window, className, sizeof className) != 0 && lstrcmpiA(className, "EXCEL7") == 0) {
        *reinterpret_cast<HWND*>(lParam) = window;
        return FALSE;
    }
    return TRUE;
}

using AccessibleObjectFromWindowFunction = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);

// Kept loaded for the life of the process: the references it hands out
// outlive any single call.
AccessibleObjectFromWindowFunction LoadAccessibleObjectFromWindow() noexcept
{
    static AccessibleObjectFromWindowFunction function = nullptr;
    if (function != nullptr) {
        return function;
    }
    const HMODULE oleacc = LoadSystemLibrary(L"oleacc.dll");
    if (oleacc != nullptr) {
        function = reinterpret_cast<AccessibleObjectFromWindowFunction>(
            reinterpret_cast<void*>(GetProcAddress(oleacc, "AccessibleObjectFromWindow")));
    }
    return function;
}

struct ProbeJob {
    HWND window = nullptr;
    DWORD timeoutMs = 0;
    Probe result = Probe::NoAnswer;
};

DWORD WINAPI ProbeOnThread(void* job)
{
    ProbeJob& probe = *static_cast<ProbeJob*>(job);
    probe.result = ProbeWindow(probe.window, probe.timeoutMs);
    return 0;
}

}  // namespace

bool FindVisibleExcelMainWindows(std::vector<HWND>& windows)
{
    VisibleMainWindows enumerator(windows);
    return enumerator.Enumerate();
}

Probe ProbeWindow(HWND window, DWORD timeoutMs) noexcept
{
    if (!IsWindow(window)) {
        return Probe::Gone;
    }
    // SMTO_BLOCK: nothing sent to this thread meanwhile is handled, so no
    // call of ours can run in the middle of another.
    DWORD_PTR answer = 0;
    SetLastError(ERROR_SUCCESS);
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs, &answer) != 0) {
        return Probe::Answered;
    }
    // Closed while the probe waited: its handle would be probed again in
    // vain until the limit, and a closed instance is no hung one.
    return GetLastError() == ERROR_INVALID_WINDOW_HANDLE || !IsWindow(window) ? Probe::Gone : Probe::NoAnswer;
}

std::vector<Probe> ProbeWindows(const std::vector<HWND>& windows, DWORD timeoutMs)
{
    std::vector<ProbeJob> jobs(windows.size());
    std::vector<UniqueHandle> threads;
    std::vector<bool> onThread(windows.size(), false);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        jobs[i].window = windows[i];
        jobs[i].timeoutMs = timeoutMs;
        // This thread's own window would wait for this thread: sent directly.
        if (windows.size() == 1 || GetWindowThreadProcessId(windows[i], nullptr) == GetCurrentThreadId()) {
            continue;
        }
        UniqueHandle thread(CreateThread(nullptr, 0, &ProbeOnThread, &jobs[i], 0, nullptr));
        if (thread) {
            threads.push_back(std::move(thread));
            onThread[i] = true;
        }
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!onThread[i]) {
            jobs[i].result = ProbeWindow(jobs[i].window, jobs[i].timeoutMs);
        }
    }
    // Each send ends within its time-out, so every thread does.
    for (const UniqueHandle& thread : threads) {
        WaitForSingleObject(thread.get(), INFINITE);
    }
    std::vector<Probe> results;
    for (const ProbeJob& job : jobs) {
        results.push_back(job.result);
    }
    return results;
}

DWORD WindowProcessId(HWND window) noexcept
{
    DWORD processId = 0;
    return GetWindowThreadProcessId(window, &processId) != 0 ? processId : 0;
}

HWND FindWorkbookWindow(HWND mainWindow)
{
    // Every descendant, not only XLDESK's children: the tree between the main
    // window and its workbook windows is the application's own business.
    HWND workbook = nullptr;
    EnumChildWindows(mainWindow, &FindWorkbookChild, reinterpret_cast<LPARAM>(&workbook));
    return workbook;
}

HRESULT RequestNativeObjectModel(HWND workbookWindow, void** dispatch) noexcept
{
    *dispatch = nullptr;
    const AccessibleObjectFromWindowFunction accessibleObjectFromWindow = LoadAccessibleObjectFromWindow();
    if (accessibleObjectFromWindow == nullptr) {
        return HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_PROC_NOT_FOUND);
    }
    return accessibleObjectFromWindow(workbookWindow, static_cast<DWORD>(OBJID_NATIVEOM), IID_IDispatch, dispatch);
}

}  // namespace addin
