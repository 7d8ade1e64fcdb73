#include <cstdio>

#include "commands/CountExcelHandler.h"
#include "commands/QuitExcelHandler.h"

namespace addin {

namespace {

// Walks the windows; a failed walk is reported with the system's reason.
bool EnumerateOrReport(WindowEnumerator& enumerator)
{
    if (!enumerator.Enumerate()) {
        std::printf("Error: %s", FormatLastError());
        return false;
    }
    return true;
}

}  // namespace

bool QuitExcelHandler::QuitExcelEnumerator::OnWindow(HWND window)
{
    if (IsExcelMainWindow(window)) {
        ++windowCount;
        // A bounded wait: a window that does not answer (a modal prompt, a
        // hung thread) must not hold an unattended run. The request counts
        // as sent either way.
        DWORD_PTR result = 0;
        SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                            closeRequestTimeoutMs, &result);
    }
    return true;
}

bool QuitExcelHandler::Execute(const std::string&)
{
    QuitExcelEnumerator enumerator;
    if (!EnumerateOrReport(enumerator)) {
        return false;
    }
    std::printf("Success: %d quit requests sent", static_cast<int>(enumerator.windowCount));
    return true;
}

bool CountExcelHandler::CountExcelEnumerator::OnWindow(HWND window)
{
    if (IsExcelMainWindow(window)) {
        ++windowCount;
    }
    return true;
}

bool CountExcelHandler::Execute(const std::string&)
{
    CountExcelEnumerator enumerator;
    if (!EnumerateOrReport(enumerator)) {
        return false;
    }
    std::printf("Success: Excel count is %d", static_cast<int>(enumerator.windowCount));
    return enumerator.windowCount > 0;
}

}  // namespace addin
