#pragma once

#include <string>
#include <vector>

#include "commands/CheckXllHandler.h"
#include "commands/CountExcelHandler.h"
#include "commands/InstallXllHandler.h"
#include "commands/QuitExcelHandler.h"
#include "commands/TestXllHandler.h"
#include "commands/UninstallXllHandler.h"

namespace addin {

// Owns the six handlers, in the order they are asked and listed.
class CommandTable {
public:
    CommandTable();
    // The list points into this object, so it stays where it was built.
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // The first handler that accepts the command line, or null.
    ArgvHandler* SelectHandler(const CommandLine& commandLine) const;
    // "\n\t<line>" for each handler; no line break at the end.
    std::string BuildUsage(const CommandLine& commandLine) const;
    // The usage text and, after an empty line, what its lines leave out:
    // what --help prints.
    std::string BuildHelp(const CommandLine& commandLine) const;

private:
    void Register(ArgvHandler* handler);

    std::vector<ArgvHandler*> handlers;  // not owning: the members below
    InstallXllHandler installXll;
    UninstallXllHandler uninstallXll;
    TestXllHandler testXll;
    CheckXllHandler checkXll;
    QuitExcelHandler quitExcel;
    CountExcelHandler countExcel;
};

}  // namespace addin
