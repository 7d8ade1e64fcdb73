#pragma once

#include "commands/MyArgvHandlerBase.h"

namespace addin {

// xllInstall: installs the add-in from a file path.
class InstallXllHandler final : public MyArgvHandlerBase {
public:
    InstallXllHandler() : MyArgvHandlerBase("xllInstall", "<addInPath>", "Installs Excel add-in") {}
    bool Execute(const std::string& argument) override;

protected:
    // Also LocalSystem, whose own settings an add-in change would go to.
    bool Refused() const override;
};

}  // namespace addin
