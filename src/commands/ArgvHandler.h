#pragma once

#include <string>

#include "commands/CommandLine.h"

namespace addin {

// The exit codes a run ends with.
const int exitSucceeded = 0;
const int exitFailed = -2;
const int exitUsage = -1;

// A command handler, as the entry point sees it.
class ArgvHandler {
public:
    virtual bool Matches(const CommandLine& commandLine) const = 0;
    // Replaces usage with this handler's line of the usage text.
    virtual void GetUsage(std::string& usage, const CommandLine& commandLine) const = 0;
    // Carries out the command; true when it succeeded.
    virtual bool Run(const CommandLine& commandLine) = 0;

protected:
    // Handlers are owned by value and never destroyed through this interface.
    ~ArgvHandler() = default;
};

}  // namespace addin
