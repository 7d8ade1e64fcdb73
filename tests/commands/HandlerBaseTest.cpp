#include <windows.h>
#include <io.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "automation/ApplicationNotResponding.h"
#include "automation/ApplicationUnreachable.h"
#include "automation/ComError.h"
#include "commands/Catalog.h"
#include "commands/MyArgvHandlerBase.h"
#include "commands/Output.h"
#include "commands/RetryCode.h"
#include "support/Process.h"
#include "support/SystemText.h"

namespace addin {
namespace {

// A command whose Execute does what the test says and records its argument.
class ScriptedHandler final : public MyArgvHandlerBase {
public:
    ScriptedHandler(const char* hint, std::function<bool()> body)
        : MyArgvHandlerBase("xlScripted", hint, "Does what the test says"), body(std::move(body)) {}
    bool Execute(const std::string& argument) override
    {
        ++calls;
        received = argument;
        return body();
    }
    std::function<bool()> body;
    std::string received;
    int calls = 0;
};

// Standard output of a piece of code, as bytes reach a file (text mode).
std::string CapturedStdout(const std::function<void()>& code)
{
    const std::string path = test::ScratchDir("stdout") + "\\captured.txt";
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    FILE* file = std::fopen(path.c_str(), "w");
    _dup2(_fileno(file), _fileno(stdout));
    code();
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct RunCase {
    const char* label;
    std::function<bool()> body;
    bool result;
    std::string output;  // "" for a command that printed nothing itself
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.label;
}

std::vector<RunCase> RunCases()
{
    return {
        {"ReturnsTrue", [] { return true; }, true, ""},
        {"ReturnsFalse", [] { return false; }, false, ""},
        {"RaisesComError", []() -> bool { throw _com_error(E_FAIL); }, false,
         "Error: " + test::SystemTextOneLine(static_cast<DWORD>(E_FAIL)) + "\r\n"},
        {"RaisesComErrorWithoutSystemText", []() -> bool { throw _com_error(static_cast<HRESULT>(0x80040201)); },
         false, "Error: IDispatch error #1\r\n"},
        {"RaisesStandardException", []() -> bool { throw std::runtime_error("lost"); }, false,
         "Error: Unspecified\r\n"},
        {"RaisesAnythingElse", []() -> bool { throw 42; }, false, "Error: Unspecified\r\n"},
    };
}

class HandlerRun : public testing::TestWithParam<RunCase> {};

TEST_P(HandlerRun, TurnsEveryOutcomeIntoAResult)
{
    ScriptedHandler handler("<x>", GetParam().body);
    const char* argv[] = {"addin-tool.exe", "xlScripted", "value"};
    bool result = !GetParam().result;
    const std::string output = CapturedStdout([&] { result = handler.Run(CommandLine{3, argv}); });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(output, GetParam().output);
    EXPECT_EQ(handler.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HandlerRun, testing::ValuesIn(RunCases()),
                         [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.label); });

// A failure that waiting cures ends with the script's retry code; every
// other failure, and every run that did not fail, keeps its own.
struct RetryCase {
    const char* label;
    std::function<bool()> body;
    bool retried;  // ends with the retry code when one is set
};

void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.label;
}

std::vector<RetryCase> RetryCases()
{
    return {
        {"CallRejected", []() -> bool { throw _com_error(RPC_E_CALL_REJECTED); }, true},
        {"RetryLater", []() -> bool { throw _com_error(RPC_E_SERVERCALL_RETRYLATER); }, true},
        {"CallIgnored", []() -> bool { throw _com_error(static_cast<HRESULT>(0x800AC472L)); }, true},
        {"NotResponding", []() -> bool { throw ApplicationNotResponding(); }, true},
        {"OtherCallFailure", []() -> bool { throw _com_error(E_FAIL); }, false},
        {"TimedOut", []() -> bool { throw _com_error(RPC_E_TIMEOUT); }, false},
        {"Unreachable", []() -> bool { throw ApplicationUnreachable(); }, false},
        {"Unspecified", []() -> bool { throw 42; }, false},
        {"AnotherRunsTurn", []() -> bool { PrintLine(anotherRunLine); return false; }, true},
        {"ChangeNotKept", []() -> bool { PrintLine(changeNotKeptLine); return false; }, true},
        {"InstallFailed", []() -> bool { PrintOutput("%s", installFailedLine); return false; }, false},
    };
}

class HandlerRunRetryCode : public testing::TestWithParam<RetryCase> {
protected:
    void TearDown() override { SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", nullptr); }

    // The exit code of a run of the case's command, as the program ends it.
    int ExitCode()
    {
        ScriptedHandler handler("<x>", GetParam().body);
        const char* argv[] = {"addin-tool.exe", "xlScripted", "value"};
        int code = 0;
        CapturedStdout([&] { code = ExitCodeForRun(handler.Run(CommandLine{3, argv}) ? exitSucceeded : exitFailed); });
        return code;
    }
};

TEST_P(HandlerRunRetryCode, IsTheScriptsCodeOnlyForWhatWaitingCures)
{
    SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", nullptr);
    EXPECT_EQ(ExitCode(), exitFailed) << "without the setting the code is the tool's own";
    SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", "1618");
    EXPECT_EQ(ExitCode(), GetParam().retried ? 1618 : exitFailed);
    SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", "off");
    EXPECT_EQ(ExitCode(), exitFailed);
    // The line shown last decides: a success or the usage text after it keeps its code.
    SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", "1618");
    EXPECT_EQ(ExitCodeForRun(exitSucceeded), exitSucceeded);
    EXPECT_EQ(ExitCodeForRun(exitUsage), exitUsage);
}

INSTANTIATE_TEST_SUITE_P(Failures, HandlerRunRetryCode, testing::ValuesIn(RetryCases()),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.label); });

TEST(HandlerRunArgument, OnlyACommandWithAnArgumentReceivesArgvTwo)
{
    const char* argv[] = {"addin-tool.exe", "xlScripted", "C:\\a b\\c.xll"};
    ScriptedHandler withArgument("<addInPath>", [] { return true; });
    ScriptedHandler withoutArgument("", [] { return true; });
    CapturedStdout([&] {
        withArgument.Run(CommandLine{3, argv});
        withoutArgument.Run(CommandLine{3, argv});
    });
    EXPECT_EQ(withArgument.received, "C:\\a b\\c.xll");
    EXPECT_EQ(withoutArgument.received, "");
}

struct ApartmentCase {
    const char* label;
    DWORD apartment;  // the one the thread is in before the command runs
};

void PrintTo(const ApartmentCase& c, std::ostream* os)
{
    *os << c.label;
}

class HandlerRunApartment : public testing::TestWithParam<ApartmentCase> {};

// On a thread already in an apartment, the command's own start of COM
// either counts up (the same apartment) or fails (the other one); either
// way the thread is in its apartment exactly once afterwards.
TEST_P(HandlerRunApartment, LeavesTheThreadsApartmentAsItFoundIt)
{
    const DWORD apartment = GetParam().apartment;
    HRESULT entered = E_FAIL, stillIn = E_FAIL, onceOnly = E_FAIL;
    std::thread([&] {
        entered = CoInitializeEx(nullptr, apartment);
        ScriptedHandler handler("", [] { return true; });
        const char* argv[] = {"addin-tool.exe", "xlScripted"};
        CapturedStdout([&] { handler.Run(CommandLine{2, argv}); });
        // In it still: entering again only counts up. Then, with that and
        // the test's own entry undone, entering is new.
        stillIn = CoInitializeEx(nullptr, apartment);
        CoUninitialize();
        CoUninitialize();
        onceOnly = CoInitializeEx(nullptr, apartment);
        if (SUCCEEDED(onceOnly)) {
            CoUninitialize();
        }
    }).join();
    ASSERT_EQ(entered, S_OK);
    EXPECT_EQ(stillIn, S_FALSE);
    EXPECT_EQ(onceOnly, S_OK);
}

INSTANTIATE_TEST_SUITE_P(Apartments, HandlerRunApartment,
                         testing::Values(ApartmentCase{"SingleThreaded", COINIT_APARTMENTTHREADED},
                                         ApartmentCase{"Multithreaded", COINIT_MULTITHREADED}),
                         [](const testing::TestParamInfo<ApartmentCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(HandlerRunArgument, GetArgumentReadsNothingBeyondArgc)
{
    // Entries past argc are poison: reading one would crash.
    const char* argv[] = {"addin-tool.exe", "xlScripted", reinterpret_cast<const char*>(1)};
    EXPECT_EQ(GetArgument(CommandLine{2, argv}), "");
    EXPECT_EQ(GetArgument(CommandLine{1, argv}), "");
    EXPECT_EQ(GetArgument(CommandLine{0, argv}), "");
}

struct MatchCase {
    const char* hint;
    std::vector<const char*> words;  // argv[1..]
    bool matches;
};

class HandlerMatches : public testing::TestWithParam<MatchCase> {};

const char softHyphenated[] = "xlScri\xC2\xADpted";

TEST_P(HandlerMatches, OnWordAndArgumentCount)
{
    const ScriptedHandler handler(GetParam().hint, [] { return true; });
    std::vector<const char*> argv = {"addin-tool.exe"};
    argv.insert(argv.end(), GetParam().words.begin(), GetParam().words.end());
    EXPECT_EQ(handler.Matches(CommandLine{static_cast<int>(argv.size()), argv.data()}), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerMatches,
    testing::Values(MatchCase{"<x>", {"xlScripted", "a"}, true}, MatchCase{"<x>", {"XLSCRIPTED", "a"}, true},
                    MatchCase{"<x>", {"xlscripted", ""}, true}, MatchCase{"<x>", {"xlScripted"}, false},
                    MatchCase{"<x>", {"xlScripted", "a", "b"}, false}, MatchCase{"", {"xlScripted"}, true},
                    MatchCase{"", {"xlScripted", "a"}, false}, MatchCase{"", {}, false},
                    MatchCase{"", {"xlScript"}, false}, MatchCase{"", {"xlScripted2"}, false},
                    MatchCase{"", {""}, false},
                    // Only ASCII letters fold and every byte counts: the system's
                    // compare ignores a soft hyphen (U+00AD, C2 AD in UTF-8) and would match this.
                    MatchCase{"", {softHyphenated}, false}));

// The soft hyphen row has its point only while the system's compare sees the
// two words as equal.
TEST(HandlerMatchesPremise, SystemCompareIgnoresTheSoftHyphen)
{
    EXPECT_EQ(lstrcmpiA(softHyphenated, "xlScripted"), 0);
}

TEST(HandlerUsage, ReplacesTheStringWithTheProgramsLine)
{
    const ScriptedHandler withArgument("<addInPath>", [] { return true; });
    const ScriptedHandler withoutArgument("", [] { return true; });
    const char* argv[] = {"C:\\elsewhere\\other.exe"};
    std::string line = "old content";
    withArgument.GetUsage(line, CommandLine{1, argv});
    EXPECT_EQ(line, "unit_tests xlScripted <addInPath> => Does what the test says");
    withoutArgument.GetUsage(line, CommandLine{1, argv});
    EXPECT_EQ(line, "unit_tests xlScripted => Does what the test says");
}

}  // namespace
}  // namespace addin
