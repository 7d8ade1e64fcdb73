#pragma once

#include "commands/MyArgvHandlerBase.h"

namespace addin {

// xllTest: tells, through its result, whether an add-in is installed.
class TestXllHandler final : public MyArgvHandlerBase {
public:
    TestXllHandler() : MyArgvHandlerBase("xllTest", "<addInName>", "Is Excel add-in installed") {}
    bool Execute(const std::string& argument) override;

protected:
    // Also LocalSystem, whose own settings an add-in change would go to.
    bool Refused() const override;
};

}  // namespace addin
