#pragma once

#include "commands/CommandLine.h"

namespace addin {

// One run of the tool, from the command line to the exit code: a question
// about the tool itself, one command, or the usage text; the run log around
// it all.
int RunTool(const CommandLine& commandLine);

// What a script may ask the tool about itself, beside the commands.
enum class ToolQuestion { None, Version, Help };

// --version; --help, -h or /?: alone, and written exactly so. Options are
// case-sensitive, as scripts write them (-h is not -H); the command words
// alone ignore case.
ToolQuestion FindToolQuestion(const CommandLine& commandLine);

}  // namespace addin
