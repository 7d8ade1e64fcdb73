#include "commands/MyArgvHandlerBase.h"

#include <objbase.h>

#include "automation/ComError.h"
#include "automation/ApplicationNotResponding.h"
#include "automation/ApplicationUnreachable.h"
#include "automation/BusyRetry.h"
#include "commands/Catalog.h"
#include "commands/ModulePath.h"
#include "commands/Output.h"
#include "commands/RunContext.h"
#include "commands/RunLog.h"

namespace addin {

namespace {

// ASCII letters match their other case; every other byte must be identical.
bool EqualsAsciiNoCase(const char* text, const std::string& word)
{
    std::string::size_type i = 0;
    for (; text[i] != '\0'; ++i) {
        if (i >= word.size()) {
            return false;
        }
        char a = text[i];
        char b = word[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) {
            return false;
        }
    }
    return i == word.size();
}

// COM for the life of one command. A failed start needs no report here: it
// shows up as the add-in commands' first COM call failing, and the window
// commands make no COM call. Only a start that succeeded (S_FALSE included)
// is undone; undoing a failed one would take the thread out of an apartment
// someone else entered.
class ComApartment final {
public:
    ComApartment() noexcept : entered(SUCCEEDED(CoInitialize(nullptr))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (entered) {
            CoUninitialize();
        }
    }

private:
    const bool entered;  // CoInitialize succeeded and needs its CoUninitialize
};

}  // namespace

bool MyArgvHandlerBase::Matches(const CommandLine& commandLine) const
{
    const int expected = argumentHint.empty() ? 2 : 3;
    if (commandLine.argc != expected) {
        return false;
    }
    return EqualsAsciiNoCase(commandLine.argv[1], commandName);
}

void MyArgvHandlerBase::GetUsage(std::string& usage, const CommandLine&) const
{
    std::string line = GetProgramName();
    line += " ";
    line += commandName;
    if (!argumentHint.empty()) {
        line += " ";
        line += argumentHint;
    }
    line += " => ";
    line += description;
    usage = line;
}

bool MyArgvHandlerBase::Run(const CommandLine& commandLine)
{
    std::string argument;
    if (!argumentHint.empty()) {
        argument = GetArgument(commandLine);
    }
    if (Refused()) {
        return false;
    }
    const ComApartment com;
    try {
        return Execute(argument);
    } catch (...) {
        PrintCurrentFailure();
    }
    return false;
}

bool MyArgvHandlerBase::Refused() const
{
    return RefuseOutsideUserSession();
}

void PrintErrorText(const char* text)
{
    PrintOutput(errorTextLine, text);
}

void PrintErrorLine(const _com_error& error)
{
    PrintErrorText(error.ErrorMessage());
}

void PrintCurrentFailure()
{
    try {
        throw;
    } catch (const _com_error& error) {
        RunLog::NoteDetail(error.Detail());
        if (IsBusyRejection(error.Error())) {
            // Reads as any failed call, but waiting cures it.
            PrintOutput(busyRefusedLine, error.ErrorMessage());
        } else {
            PrintErrorLine(error);
        }
    } catch (const ApplicationUnreachable&) {
        PrintLine(unreachableLine);
    } catch (const ApplicationNotResponding&) {
        PrintLine(notRespondingLine);
    } catch (...) {
        PrintLine(unspecifiedLine);
    }
}

std::string GetArgument(const CommandLine& commandLine)
{
    if (commandLine.argc > 2) {
        return commandLine.argv[2];
    }
    return std::string();
}

}  // namespace addin
