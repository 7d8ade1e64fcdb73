#include "app/CommandTable.h"

namespace addin {

namespace {

// The usage lines are fixed; what a script writer must know beside them
// comes after them, for --help only.
const char helpNotes[] =
    "\n"
    "\n<addInName> is a full path (that file, under any spelling) or a file name"
    "\n(every add-in of that name, in any folder)."
    "\nxllInstall makes the file the installed add-in of its name: an installed"
    "\nadd-in of that name in another folder (an older version) is set not installed."
    "\nxllCheck runs xllInstall's checks only and reaches no Excel."
    "\nxlQuit asks each main window (class XLMAIN) to close; xlTest counts those"
    "\nwindows, not processes."
    "\nExit codes: 0 success, -2 failure (xllTest: not installed, or no answer),"
    "\n-1 command line not understood; with ADDIN_TOOL_RETRY_CODE set, that code"
    "\nin place of -2 when Excel stayed busy or is not responding, another run held"
    "\nits turn, or a started Excel did not keep the change. More in USAGE.txt.";

}  // namespace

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

std::string CommandTable::BuildHelp(const CommandLine& commandLine) const
{
    return BuildUsage(commandLine) + helpNotes;
}

}  // namespace addin
