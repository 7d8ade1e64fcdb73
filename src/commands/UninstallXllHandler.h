#pragma once

#include "commands/MyArgvHandlerBase.h"

namespace addin {

// xllUninstall: uninstalls an add-in given its name or full path.
class UninstallXllHandler final : public MyArgvHandlerBase {
public:
    UninstallXllHandler() : MyArgvHandlerBase("xllUninstall", "<addInName>", "Uninstalls Excel add-in") {}
    bool Execute(const std::string& argument) override;

protected:
    // Also LocalSystem, whose own settings an add-in change would go to.
    bool Refused() const override;
};

}  // namespace addin
