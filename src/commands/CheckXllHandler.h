#pragma once

#include "commands/MyArgvHandlerBase.h"

namespace addin {

// xllCheck: runs every check xllInstall runs before it reaches the
// application, in the same order, and tells whether the add-in would be
// installed or why not. No application is reached or started.
class CheckXllHandler final : public MyArgvHandlerBase {
public:
    CheckXllHandler()
        : MyArgvHandlerBase("xllCheck", "<addInPath>", "Checks whether Excel add-in can be installed") {}
    bool Execute(const std::string& argument) override;

protected:
    // As xllInstall: the answer is for the account that runs it.
    bool Refused() const override;
};

}  // namespace addin
