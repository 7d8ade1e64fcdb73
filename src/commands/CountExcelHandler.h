#pragma once

#include <cstdint>

#include "commands/MyArgvHandlerBase.h"
#include "windows/WindowEnumerator.h"

namespace addin {

// xlTest: counts the main windows of the spreadsheet application; succeeds
// only when there is at least one.
class CountExcelHandler final : public MyArgvHandlerBase {
public:
    CountExcelHandler() : MyArgvHandlerBase("xlTest", "", "Counts open excel instances") {}
    bool Execute(const std::string& argument) override;

    class CountExcelEnumerator final : public WindowEnumerator {
    public:
        std::uint32_t windowCount = 0;  // main windows seen

    protected:
        bool OnWindow(HWND window) override;
        void Begin() override { windowCount = 0; }
    };
};

}  // namespace addin
