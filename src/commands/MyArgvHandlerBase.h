#pragma once

#include <string>

#include "commands/ArgvHandler.h"

namespace addin {

// Implements matching, the usage line and error reporting from three strings;
// each command supplies its Execute.
class MyArgvHandlerBase : public ArgvHandler {
public:
    MyArgvHandlerBase(const MyArgvHandlerBase&) = delete;
    MyArgvHandlerBase& operator=(const MyArgvHandlerBase&) = delete;

    bool Matches(const CommandLine& commandLine) const override;
    void GetUsage(std::string& usage, const CommandLine& commandLine) const override;
    // Refuses where the command must not run, before COM is initialised or
    // a window is walked; otherwise runs Execute inside COM and turns every
    // exception leaving it into one error line.
    bool Run(const CommandLine& commandLine) override;

    // The command's own work; prints its result line.
    virtual bool Execute(const std::string& argument) = 0;

protected:
    MyArgvHandlerBase(const char* commandName, const char* argumentHint, const char* description)
        : commandName(commandName), argumentHint(argumentHint), description(description) {}
    ~MyArgvHandlerBase() = default;

    // Prints the refusal line and gives true where this process cannot serve
    // the user the command is about. Every command refuses session 0.
    virtual bool Refused() const;

    const std::string commandName;
    // Empty for a command without an argument; decides the argument count.
    const std::string argumentHint;
    const std::string description;
};

// argv[2] when there is one, else the empty string.
std::string GetArgument(const CommandLine& commandLine);

class _com_error;
// "Error: <text>" and a line break: how every failure of a command reads.
void PrintErrorText(const char* text);
// The same, with the error's text.
void PrintErrorLine(const _com_error& error);
// Prints the error line for the exception being handled; call it only from
// inside a catch block.
void PrintCurrentFailure();

}  // namespace addin
