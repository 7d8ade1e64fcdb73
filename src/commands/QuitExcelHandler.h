#pragma once

#include <cstdint>

#include "commands/MyArgvHandlerBase.h"
#include "windows/WindowEnumerator.h"

namespace addin {

// xlQuit: asks every main window of the spreadsheet application to close.
class QuitExcelHandler final : public MyArgvHandlerBase {
public:
    QuitExcelHandler() : MyArgvHandlerBase("xlQuit", "", "Attempts to close all Excel instances") {}
    bool Execute(const std::string& argument) override;

    // How long the walk waits for one window to handle its close request
    // before it goes on: a window showing a modal prompt answers nothing
    // meanwhile, and an unattended run must not hang on it.
    static constexpr DWORD closeRequestWaitMs = 5000;

    // SendMessageCallbackA's shape: a send the system refuses (a window of
    // a higher integrity level, under User Interface Privilege Isolation)
    // cannot be made on purpose, so tests put their own in its place.
    using SendCallback = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM, SENDASYNCPROC, ULONG_PTR);

    class QuitExcelEnumerator final : public WindowEnumerator {
    public:
        std::uint32_t windowCount = 0;  // close requests the system accepted
        SendCallback send = &SendMessageCallbackA;

    protected:
        bool OnWindow(HWND window) override;
        void Begin() override { windowCount = 0; }
    };
};

}  // namespace addin
