// Where the commands refuse to run: a process in session 0, and the add-in
// commands under LocalSystem. The facts come from a replaced source; the
// live ones of this test's own process must refuse nothing.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "app/CommandTable.h"
#include "app/RunTool.h"
#include "support/CapturedStdout.h"
#include "support/Process.h"
#include "support/StandInTest.h"
#include "windows/ProcessFacts.h"

namespace addin {
namespace {

const char sessionZeroLine[]
    = "Error: this runs in session 0, where no user's Excel is visible; run it in the user's session\n";
const char localSystemLine[] = "Error: this runs as SYSTEM; add-ins belong to a user, so run it as that user\n";

ProcessFacts Facts(bool sessionKnown, DWORD session, bool accountKnown, bool system)
{
    ProcessFacts facts;
    facts.sessionKnown = sessionKnown;
    facts.sessionId = session;
    facts.accountKnown = accountKnown;
    facts.localSystem = system;
    return facts;
}

ProcessFacts replacedFacts;
ProcessFacts ReplacedFacts()
{
    return replacedFacts;
}

// Puts the given facts in force for the life of the object.
class FactsInForce {
public:
    explicit FactsInForce(const ProcessFacts& facts)
    {
        replacedFacts = facts;
        previous = SetProcessFactsSource(&ReplacedFacts);
    }
    FactsInForce(const FactsInForce&) = delete;
    FactsInForce& operator=(const FactsInForce&) = delete;
    ~FactsInForce() { SetProcessFactsSource(previous); }

private:
    ProcessFactsSource previous = nullptr;
};

struct Command {
    const char* word;
    bool addIn;  // an add-in command, refused under LocalSystem too
};

const Command commands[] = {
    {"xllInstall", true}, {"xllUninstall", true}, {"xllTest", true}, {"xllCheck", true},
    {"xlQuit", false},    {"xlTest", false},
};

struct Outcome {
    bool ok;
    std::string output;
};

// Runs one command through the program's own table, as main does. The add-in
// commands get a file that does not exist: a command that went past the
// refusal says so instead of the refusal line.
Outcome RunCommand(const Command& command)
{
    const std::string missing = test::ScratchDir("context") + "\\missing.xll";
    char program[] = "addin-tool.exe";
    std::string word = command.word;
    std::string argument = missing;
    char* argv[] = {program, word.data(), argument.data(), nullptr};
    const CommandLine commandLine{command.addIn ? 3 : 2, argv};
    CommandTable table;
    ArgvHandler* const handler = table.SelectHandler(commandLine);
    EXPECT_NE(handler, nullptr) << command.word;
    if (handler == nullptr) {
        return {true, ""};
    }
    test::CapturedStdout captured;
    const bool ok = handler->Run(commandLine);
    return {ok, captured.Take()};
}

struct ContextCase {
    const char* label;
    ProcessFacts facts;
    const char* addInLine;   // what the add-in commands print; null: not refused
    const char* windowLine;  // what the window commands print; null: not refused
};

void PrintTo(const ContextCase& c, std::ostream* out)
{
    *out << c.label;
}

class RefusedContext : public testing::TestWithParam<ContextCase> {};

TEST_P(RefusedContext, EveryCommandPrintsItsLineAndFails)
{
    const ContextCase& c = GetParam();
    FactsInForce inForce(c.facts);
    for (const Command& command : commands) {
        const char* const expected = command.addIn ? c.addInLine : c.windowLine;
        const Outcome outcome = RunCommand(command);
        if (expected != nullptr) {
            EXPECT_EQ(outcome.output, expected) << command.word;
            // Run's false is main's exit code -2.
            EXPECT_FALSE(outcome.ok) << command.word;
        } else {
            EXPECT_EQ(outcome.output.find("Error: this runs"), std::string::npos) << command.word;
            EXPECT_FALSE(outcome.output.empty()) << command.word;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Facts, RefusedContext,
    testing::Values(
        ContextCase{"SessionZero", Facts(true, 0, true, false), sessionZeroLine, sessionZeroLine},
        ContextCase{"SessionZeroAsSystem", Facts(true, 0, true, true), sessionZeroLine, sessionZeroLine},
        ContextCase{"SystemInUserSession", Facts(true, 1, true, true), localSystemLine, nullptr},
        ContextCase{"SystemInSessionTwo", Facts(true, 2, true, true), localSystemLine, nullptr},
        ContextCase{"UserInUserSession", Facts(true, 1, true, false), nullptr, nullptr},
        ContextCase{"NothingKnown", Facts(false, 0, false, true), nullptr, nullptr}),
    [](const testing::TestParamInfo<ContextCase>& info) { return std::string(info.param.label); });

TEST(RunContext, AnAddInCommandPastTheCheckReachesItsOwnWork)
{
    // The premise of the table above: unrefused, xllInstall reports the file.
    FactsInForce inForce(Facts(true, 1, true, false));
    const Outcome outcome = RunCommand(commands[0]);
    EXPECT_EQ(outcome.output.rfind("Error: file '", 0), 0u) << outcome.output;
}

TEST(RunContext, LiveFactsOfThisProcessRefuseNothing)
{
    const ProcessFacts live = ReadLiveProcessFacts();
    ASSERT_TRUE(live.sessionKnown);
    ASSERT_TRUE(live.accountKnown);
    EXPECT_NE(live.sessionId, 0u);
    EXPECT_FALSE(live.localSystem);
    RecordProperty("session", static_cast<int>(live.sessionId));
    std::printf("live facts: session %lu, LocalSystem %d\n", static_cast<unsigned long>(live.sessionId),
                live.localSystem ? 1 : 0);
    // No source replaced: the commands run on the live facts.
    ASSERT_EQ(SetProcessFactsSource(nullptr), nullptr);
    for (const Command& command : commands) {
        const Outcome outcome = RunCommand(command);
        EXPECT_EQ(outcome.output.find("Error: this runs"), std::string::npos) << command.word;
    }
}

// Counts this thread's COM initialisations while it is registered.
class InitializeSpy final : public IInitializeSpy {
public:
    InitializeSpy() { registered = SUCCEEDED(CoRegisterInitializeSpy(this, &cookie)); }
    InitializeSpy(const InitializeSpy&) = delete;
    InitializeSpy& operator=(const InitializeSpy&) = delete;
    ~InitializeSpy()
    {
        if (registered) {
            CoRevokeInitializeSpy(cookie);
        }
    }

    bool registered = false;
    int initializations = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IInitializeSpy) {
            *object = static_cast<IInitializeSpy*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack, beyond its registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override
    {
        ++initializations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT result, DWORD, DWORD) override { return result; }
    HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD) override { return S_OK; }

private:
    ULARGE_INTEGER cookie = {};
};

using RefusedBeforeCom = test::StandInTest;

// A refusal comes before COM is initialised and before any window walk: with
// the application registered and a user's instance showing its main window,
// a refused command, run as main runs it, initialises no COM, makes no call
// to the instance and asks no window to close.
TEST_F(RefusedBeforeCom, NoCallNoWalkAndTheFailureExitCode)
{
    HANDLE running = test::StartUserInstance();
    ASSERT_NE(running, nullptr);
    const std::string missing = test::ScratchDir("context") + "\\missing.xll";
    struct Refusal {
        ProcessFacts facts;
        const char* line;
        bool addInOnly;
    };
    for (const Refusal& refusal : {Refusal{Facts(true, 0, true, false), sessionZeroLine, false},
                                   Refusal{Facts(true, 1, true, true), localSystemLine, true}}) {
        FactsInForce inForce(refusal.facts);
        for (const Command& command : commands) {
            if (refusal.addInOnly && !command.addIn) {
                continue;
            }
            char program[] = "addin-tool.exe";
            std::string word = command.word;
            std::string argument = missing;
            char* argv[] = {program, word.data(), argument.data(), nullptr};
            InitializeSpy spy;
            ASSERT_TRUE(spy.registered);
            test::CapturedStdout captured;
            const int exitCode = RunTool({command.addIn ? 3 : 2, argv});
            const std::string output = captured.Take();
            EXPECT_EQ(exitCode, exitFailed) << command.word;
            EXPECT_EQ(output, refusal.line) << command.word;
            EXPECT_EQ(spy.initializations, 0) << command.word << ": COM initialised";
        }
    }
    EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
    EXPECT_EQ(test::ReadJournal().size(), 1u) << "a refused command reached the instance";
    EXPECT_TRUE(test::StopUserInstance(running));
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}));
}

}  // namespace
}  // namespace addin
