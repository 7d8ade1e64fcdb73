#include "app/RunTool.h"

#include <cstring>

#include "addin-tool-version.h"
#include "app/CommandTable.h"
#include "commands/Catalog.h"
#include "commands/Output.h"
#include "commands/RetryCode.h"
#include "commands/RunLog.h"

namespace addin {

namespace {

void PrintUsage(const CommandTable& table, const CommandLine& commandLine)
{
    PrintOutputLoggedAs("usage", "\nUsage: %s", table.BuildUsage(commandLine).c_str());
}

int RunCommand(const CommandLine& commandLine)
{
    CommandTable table;
    switch (FindToolQuestion(commandLine)) {
    case ToolQuestion::Version:
        PrintOutput(versionLine, ADDIN_TOOL_VERSION_TEXT);
        return exitSucceeded;
    case ToolQuestion::Help:
        PrintOutputLoggedAs("usage", "\nUsage: %s", table.BuildHelp(commandLine).c_str());
        return exitSucceeded;
    case ToolQuestion::None:
        break;
    }
    ArgvHandler* const handler = table.SelectHandler(commandLine);
    if (handler == nullptr) {
        PrintUsage(table, commandLine);
        return exitUsage;
    }
    return handler->Run(commandLine) ? exitSucceeded : exitFailed;
}

}  // namespace

ToolQuestion FindToolQuestion(const CommandLine& commandLine)
{
    if (commandLine.argc != 2) {
        return ToolQuestion::None;
    }
    const char* const word = commandLine.argv[1];
    if (std::strcmp(word, "--version") == 0) {
        return ToolQuestion::Version;
    }
    for (const char* help : {"--help", "-h", "/?"}) {
        if (std::strcmp(word, help) == 0) {
            return ToolQuestion::Help;
        }
    }
    return ToolQuestion::None;
}

int RunTool(const CommandLine& commandLine)
{
    RunLog log;
    const int exitCode = ExitCodeForRun(RunCommand(commandLine));
    log.Finish(exitCode);
    return exitCode;
}

}  // namespace addin
