#include "app/CommandTable.h"

namespace addin {

CommandTable::CommandTable()
{
    Register(&installXll);
    Register(&uninstallXll);
    Register(&testXll);
    Register(&checkXll);
    Register(&quitExcel);
    Register(&countExcel);
}

void CommandTable::Register(ArgvHandler* handler)
{
    handlers.push_back(handler);
}

ArgvHandler* CommandTable::SelectHandler(const CommandLine& commandLine) const
{
    for (ArgvHandler* handler : handlers) {
        if (handler->Matches(commandLine)) {
            return handler;
        }
    }
    return nullptr;
}

std::string CommandTable::BuildUsage(const CommandLine& commandLine) const
{
    std::string usage;
    for (const ArgvHandler* handler : handlers) {
        std::string line;
        handler->GetUsage(line, commandLine);
        usage += "\n\t";
        usage += line;
    }
    return usage;
}

}  // namespace addin
