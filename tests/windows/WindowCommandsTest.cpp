#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/QuitExcelHandler.h"
#include "support/Process.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;  // -2

// Generous: a hung window costs the quit command one 5 s wait.
const DWORD toolHangGuardMs = 30000;
const DWORD fixtureHangGuardMs = 30000;

BOOL CALLBACK CountMainWindow(HWND window, LPARAM lParam)
{
    char className[257];
    if (GetClassNameA(window, className, sizeof className) > 0 && lstrcmpiA(className, "XLMAIN") == 0) {
        ++*reinterpret_cast<unsigned*>(lParam);
    }
    return TRUE;
}

// Main windows of the spreadsheet application on the desktop, counted here
// independently of the program.
unsigned CountMainWindowsOnDesktop()
{
    unsigned count = 0;
    EnumWindows(CountMainWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

std::string ClassNameOf(HWND window)
{
    char className[257];
    const int length = GetClassNameA(window, className, sizeof className);
    return std::string(className, length > 0 ? length : 0);
}

// One run of window-fixture.exe; terminated (and its windows gone) when this
// goes out of scope.
class WindowFixture {
public:
    explicit WindowFixture(const std::vector<std::string>& windowArguments) : arguments(windowArguments)
    {
        Start();
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    ~WindowFixture()
    {
        if (process) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), fixtureHangGuardMs);
            // Its windows may outlive the process by a moment; the next test
            // must not meet them.
            for (int i = 0; i < 300 && AnyWindowLeft(); ++i) {
                Sleep(10);
            }
        }
    }

    // Empty once every window exists; else what went wrong.
    const std::string& Failure() const { return failure; }
    DWORD ProcessId() const { return processId; }
    std::size_t Size() const { return windows.size(); }
    HWND Window(std::size_t index) const { return windows[index]; }

    // Still a window of this fixture (a handle of a destroyed window may be
    // reused by another process).
    bool Exists(std::size_t index) const
    {
        DWORD owner = 0;
        return IsWindow(windows[index]) && GetWindowThreadProcessId(windows[index], &owner) != 0 &&
               owner == processId;
    }

    // Indexes of the windows that received WM_CLOSE so far, in order; any
    // other line the fixture wrote is kept in UnexpectedLines.
    std::vector<int> CloseRequests()
    {
        Drain();
        return closes;
    }
    const std::vector<std::string>& UnexpectedLines() const { return unexpected; }

    bool Running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }

    // Lets the fixture's stalled windows read their messages again.
    void Resume() const
    {
        const UniqueHandle resume(CreateEventA(nullptr, TRUE, FALSE, (eventName + "-resume").c_str()));
        ASSERT_TRUE(resume.valid());
        SetEvent(resume.get());
    }

    // Waits until the window at index reported WM_CLOSE; false after ms.
    bool AwaitCloseRequest(int index, DWORD ms)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            const std::vector<int> seen = CloseRequests();
            if (std::find(seen.begin(), seen.end(), index) != seen.end()) {
                return true;
            }
            if (GetTickCount() - start >= ms) {
                return false;
            }
            Sleep(20);
        }
    }

    // True when the fixture ended by itself with exit code 0.
    bool EndsCleanly() const
    {
        DWORD code = 1;
        return WaitForSingleObject(process.get(), fixtureHangGuardMs) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process.get(), &code) && code == 0;
    }

private:
    void Start()
    {
        static unsigned serial = 0;
        eventName = "addin-window-fixture-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        const UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
        if (!ready) {
            failure = "cannot make the event " + eventName + ": " + ErrorDescription(GetLastError());
            return;
        }
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        UniqueHandle outWrite;
        if (!CreatePipe(outRead.put(), outWrite.put(), &inheritable, 1 << 16)) {
            failure = "cannot make the pipe: " + ErrorDescription(GetLastError());
            return;
        }
        SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite.get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const std::string exe = BinDir() + "\\window-fixture.exe";
        std::string commandLine = QuoteArgument(exe) + " " + QuoteArgument(eventName);
        for (const std::string& argument : arguments) {
            commandLine += " " + QuoteArgument(argument);
        }
        const std::string started = "command line: " + commandLine;
        PROCESS_INFORMATION process = {};
        const BOOL created = CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process);
        const DWORD startError = GetLastError();
        // Our copy of the write end must not leak into the tool run next.
        outWrite.reset();
        if (!created) {
            failure = started + "\nnot started: " + ErrorDescription(startError);
            return;
        }
        const UniqueHandle thread(process.hThread);
        this->process.reset(process.hProcess);
        processId = process.dwProcessId;
        HANDLE waits[2] = {ready.get(), this->process.get()};
        const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, fixtureHangGuardMs);
        if (wait != WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(this->process.get(), &code);
            std::string output;
            test::Drain(outRead.get(), output);
            failure = started + "\n" +
                      (wait == WAIT_OBJECT_0 + 1
                           ? "the fixture ended with exit code " + HexCode(code) + " before its windows were ready"
                           : "the fixture's windows were not ready in time") +
                      "\nits output: " + output;
            return;
        }
        Drain();
        if (windows.size() != arguments.size()) {
            failure = started + "\nthe fixture reported " + std::to_string(windows.size()) + " windows";
        }
    }

    void Drain()
    {
        test::Drain(outRead.get(), pending);
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            Parse(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }

    void Parse(const std::string& line)
    {
        std::istringstream words(line);
        std::string word;
        int index = -1;
        words >> word >> index;
        if (word == "window" && index == static_cast<int>(windows.size())) {
            std::string handle;
            words >> handle;
            windows.push_back(reinterpret_cast<HWND>(
                static_cast<std::uintptr_t>(std::strtoull(handle.c_str(), nullptr, 16))));
        } else if (word == "close" && index >= 0) {
            closes.push_back(index);
        } else {
            unexpected.push_back(line);
        }
    }

    bool AnyWindowLeft() const
    {
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (Exists(i)) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> arguments;
    std::string eventName;
    std::string failure;
    UniqueHandle process;
    DWORD processId = 0;
    UniqueHandle outRead;
    std::string pending;
    std::vector<HWND> windows;
    std::vector<int> closes;
    std::vector<std::string> unexpected;
};

// Every test starts from a desktop without main windows: one leaked from
// elsewhere shows up here, not as a wrong count.
class WindowCommands : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CountMainWindowsOnDesktop(), 0u) << "a window of class XLMAIN is already on the desktop";
    }
};

// --- No windows ---------------------------------------------------------------

struct NoWindowCase {
    const char* command;
    const char* output;
    DWORD exitCode;
};

void PrintTo(const NoWindowCase& c, std::ostream* os)
{
    *os << c.command;
}

class WithoutWindows : public WindowCommands, public testing::WithParamInterface<NoWindowCase> {};

// The exact bytes also show the result line ends without a line break.
TEST_P(WithoutWindows, ReportsNothingFound)
{
    const ProcessResult result = RunTool({GetParam().command}, toolHangGuardMs);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, GetParam().output);
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Commands, WithoutWindows,
                         testing::Values(NoWindowCase{"xlTest", "Success: Excel count is 0", exitFailed},
                                         NoWindowCase{"xlQuit", "Success: 0 quit requests sent", exitSuccess}),
                         [](const testing::TestParamInfo<NoWindowCase>& info) {
                             return std::string(info.param.command);
                         });

// --- Windows of the fixture -------------------------------------------------

// What a fixture window is to the commands.
enum class Role {
    Ignored,  // not counted, gets no WM_CLOSE, stays
    Closes,   // counted, gets WM_CLOSE and goes
    Refuses,  // counted, gets WM_CLOSE and stays
    Hangs,    // counted, never reads the WM_CLOSE, stays
};

struct FixtureWindowCase {
    std::string argument;  // as window-fixture takes it
    Role role;
};

struct WindowSetCase {
    const char* label;
    // One fixture process each.
    std::vector<std::vector<FixtureWindowCase>> processes;
};

void PrintTo(const WindowSetCase& c, std::ostream* os)
{
    *os << c.label;
}

// The class name in a window-fixture argument, after its kind word.
std::string ClassPart(const std::string& argument)
{
    for (const std::string kind : {"hidden:", "child:", "ignoreclose:", "hung:", "stalled:", "lateclose:"}) {
        if (argument.compare(0, kind.size(), kind) == 0) {
            return argument.substr(kind.size());
        }
    }
    return argument;
}

// Starts one fixture per process of the case; checks each window is what the
// case says before any command runs.
class WithWindows : public WindowCommands, public testing::WithParamInterface<WindowSetCase> {
protected:
    void SetUp() override
    {
        WindowCommands::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (const auto& windows : GetParam().processes) {
            std::vector<std::string> arguments;
            for (const FixtureWindowCase& w : windows) {
                arguments.push_back(w.argument);
            }
            fixtures.push_back(std::make_unique<WindowFixture>(arguments));
            WindowFixture& fixture = *fixtures.back();
            ASSERT_EQ(fixture.Failure(), "");
            for (std::size_t i = 0; i < windows.size(); ++i) {
                const HWND window = fixture.Window(i);
                const std::string& argument = windows[i].argument;
                ASSERT_TRUE(fixture.Exists(i)) << argument;
                // The registered spelling is what the program reads.
                EXPECT_EQ(ClassNameOf(window), ClassPart(argument));
                const bool child = argument.rfind("child:", 0) == 0;
                EXPECT_EQ(GetAncestor(window, GA_PARENT) != GetDesktopWindow(), child) << argument;
                EXPECT_EQ(IsWindowVisible(window) != FALSE, argument.rfind("hidden:", 0) != 0) << argument;
            }
        }
    }

    unsigned MatchingWindows() const
    {
        unsigned count = 0;
        for (const auto& windows : GetParam().processes) {
            for (const FixtureWindowCase& w : windows) {
                count += w.role != Role::Ignored ? 1 : 0;
            }
        }
        return count;
    }

    std::vector<std::unique_ptr<WindowFixture>> fixtures;
};

TEST_P(WithWindows, CountCountsTopLevelWindowsOfTheWholeClassName)
{
    const unsigned expected = MatchingWindows();
    const ProcessResult result = RunTool({"xlTest"}, toolHangGuardMs);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, "Success: Excel count is " + std::to_string(expected));
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.exitCode, expected > 0 ? exitSuccess : exitFailed);
    // Counting touches nothing.
    for (std::size_t p = 0; p < fixtures.size(); ++p) {
        EXPECT_EQ(fixtures[p]->CloseRequests(), std::vector<int>()) << "process " << p;
        EXPECT_TRUE(fixtures[p]->Running()) << "process " << p;
        for (std::size_t i = 0; i < fixtures[p]->Size(); ++i) {
            EXPECT_TRUE(fixtures[p]->Exists(i)) << GetParam().processes[p][i].argument;
        }
    }
}

TEST_P(WithWindows, QuitSendsCloseToEachMatchingWindow)
{
    const ProcessResult result = RunTool({"xlQuit"}, toolHangGuardMs);
    ASSERT_TRUE(result.finished) << "xlQuit still running after " << toolHangGuardMs << " ms";
    EXPECT_EQ(result.output, "Success: " + std::to_string(MatchingWindows()) + " quit requests sent");
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.exitCode, exitSuccess);

    for (std::size_t p = 0; p < fixtures.size(); ++p) {
        WindowFixture& fixture = *fixtures[p];
        const auto& windows = GetParam().processes[p];
        std::vector<int> expectedCloses;
        bool allClose = true;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const Role role = windows[i].role;
            if (role == Role::Closes || role == Role::Refuses) {
                expectedCloses.push_back(static_cast<int>(i));
            }
            allClose = allClose && role == Role::Closes;
            // The close request was sent and answered before xlQuit ended.
            EXPECT_EQ(fixture.Exists(i), role != Role::Closes) << windows[i].argument;
        }
        std::vector<int> closes = fixture.CloseRequests();
        std::sort(closes.begin(), closes.end());
        EXPECT_EQ(closes, expectedCloses) << "process " << p;
        EXPECT_EQ(fixture.UnexpectedLines(), std::vector<std::string>()) << "process " << p;
        if (allClose) {
            EXPECT_TRUE(fixture.EndsCleanly()) << "process " << p;
        } else {
            EXPECT_TRUE(fixture.Running()) << "process " << p;
        }
    }
}

const std::string longName100 = "XLMAIN" + std::string(94, 'x');
const std::string longName200 = "XLMAIN" + std::string(194, 'L');

INSTANTIATE_TEST_SUITE_P(
    Cases, WithWindows,
    testing::Values(
        WindowSetCase{"TwoMainWindows", {{{"XLMAIN", Role::Closes}, {"XLMAIN", Role::Closes}}}},
        WindowSetCase{"MainWindowsOfTwoProcesses", {{{"XLMAIN", Role::Closes}}, {{"XLMAIN", Role::Closes}}}},
        WindowSetCase{"LowerCaseClass", {{{"xlmain", Role::Closes}}}},
        // One spelling at a time: Wine shares a class name's spelling across
        // processes while it is registered.
        WindowSetCase{"MixedCaseClass", {{{"XlMain", Role::Closes}}}},
        WindowSetCase{"LookalikeClasses",
                      {{{"XLMAIN2", Role::Ignored},
                        {"XXLMAIN", Role::Ignored},
                        {"MYXLMAINWND", Role::Ignored},
                        {"XLMAI", Role::Ignored},
                        {"XLMAIN ", Role::Ignored},
                        {" XLMAIN", Role::Ignored},
                        {"xlmain_", Role::Ignored}}}},
        WindowSetCase{"LongClassesStartingWithTheName",
                      {{{longName100, Role::Ignored}, {longName200, Role::Ignored}}}},
        WindowSetCase{"LookalikesBesideMainWindow",
                      {{{"XLMAIN2", Role::Ignored},
                        {"XLMAIN", Role::Closes},
                        {"MYXLMAINWND", Role::Ignored},
                        {longName100, Role::Ignored}}}},
        WindowSetCase{"HiddenMainWindow", {{{"hidden:XLMAIN", Role::Closes}}}},
        WindowSetCase{"ChildWindowOfTheClass", {{{"child:XLMAIN", Role::Ignored}}}},
        WindowSetCase{"WindowIgnoringClose", {{{"ignoreclose:XLMAIN", Role::Refuses}}}},
        WindowSetCase{"HungWindow", {{{"hung:XLMAIN", Role::Hangs}}}},
        // The hung window is the newer one, so the walk meets it first.
        WindowSetCase{"HungWindowBeforeANormalOne", {{{"XLMAIN", Role::Closes}, {"hung:XLMAIN", Role::Hangs}}}},
        WindowSetCase{"HungWindowBesideAnotherProcess",
                      {{{"XLMAIN", Role::Closes}}, {{"hung:XLMAIN", Role::Hangs}}}},
        WindowSetCase{"EveryKindTogether",
                      {{{"XLMAIN", Role::Closes},
                        {"hidden:XLMAIN", Role::Closes},
                        {"child:XLMAIN", Role::Ignored},
                        {"ignoreclose:XLMAIN", Role::Refuses},
                        {"XLMAIN2", Role::Ignored}}}}),
    [](const testing::TestParamInfo<WindowSetCase>& info) { return std::string(info.param.label); });

// --- A window that stops answering for a while ---------------------------------

// xlQuit waits a bounded time for a window whose thread reads no messages,
// but leaves its close request queued: once the thread reads again, after
// xlQuit has ended, the window still closes.
TEST_F(WindowCommands, StalledWindowClosesWhenItRecoversAfterQuitEnded)
{
    WindowFixture fixture({"XLMAIN", "stalled:XLMAIN"});
    ASSERT_EQ(fixture.Failure(), "");
    const ProcessResult result = RunTool({"xlQuit"}, toolHangGuardMs);
    ASSERT_TRUE(result.finished) << "xlQuit still running after " << toolHangGuardMs << " ms";
    // Its windows went with it: nothing below would say why.
    ASSERT_TRUE(fixture.Running()) << "the fixture program ended (its X display went away?)";
    EXPECT_EQ(result.output, "Success: 2 quit requests sent");
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.exitCode, exitSuccess);
    // One 5 s wait for the stalled window, then on to the other one.
    EXPECT_GE(result.seconds, 4.9);
    EXPECT_LT(result.seconds, 15.0);
    EXPECT_EQ(fixture.CloseRequests(), std::vector<int>{0});
    EXPECT_FALSE(fixture.Exists(0));
    ASSERT_TRUE(fixture.Exists(1)) << "the stalled window went while it read nothing";

    fixture.Resume();
    EXPECT_TRUE(fixture.AwaitCloseRequest(1, 10000)) << "the close request did not wait for the window";
    for (int i = 0; i < 500 && fixture.Exists(1); ++i) {
        Sleep(10);
    }
    EXPECT_FALSE(fixture.Exists(1));
    EXPECT_EQ(fixture.CloseRequests(), (std::vector<int>{0, 1}));
    EXPECT_EQ(fixture.UnexpectedLines(), std::vector<std::string>());
}

// The answer to a close request whose wait is over still comes, later,
// while xlQuit waits for the next window: it must not end that wait. Both
// windows answer 6 s after their request, so whichever the walk meets first
// answers 1 s into the wait for the other, and the other answers after it.
TEST_F(WindowCommands, LateAnswerIsNotTakenForTheNextWindowsAnswer)
{
    WindowFixture fixture({"lateclose:XLMAIN", "lateclose:XLMAIN"});
    ASSERT_EQ(fixture.Failure(), "");
    const ProcessResult result = RunTool({"xlQuit"}, toolHangGuardMs);
    ASSERT_TRUE(result.finished) << "xlQuit still running after " << toolHangGuardMs << " ms";
    EXPECT_EQ(result.output, "Success: 2 quit requests sent");
    EXPECT_EQ(result.exitCode, exitSuccess);
    // A whole wait for each window.
    const double waitSeconds = addin::QuitExcelHandler::closeRequestWaitMs / 1000.0;
    EXPECT_GE(result.seconds, 2 * waitSeconds - 0.1) << "the first window's late answer ended the second one's wait";
    EXPECT_LT(result.seconds, 2 * waitSeconds + 10);
    std::vector<int> closes = fixture.CloseRequests();
    std::sort(closes.begin(), closes.end());
    EXPECT_EQ(closes, (std::vector<int>{0, 1}));
    // The second one closes 1 s after xlQuit ended.
    for (int i = 0; i < 1000 && (fixture.Exists(0) || fixture.Exists(1)); ++i) {
        Sleep(10);
    }
    EXPECT_FALSE(fixture.Exists(0));
    EXPECT_FALSE(fixture.Exists(1));
    EXPECT_EQ(fixture.UnexpectedLines(), std::vector<std::string>());
}

// --- A send the system refuses --------------------------------------------

// Refuses the send to one window, as the system does to a window of a higher
// integrity level; passes the others on.
HWND refusedWindow = nullptr;

BOOL WINAPI SendRefusingOneWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                                  ULONG_PTR data)
{
    if (window == refusedWindow) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return SendMessageCallbackA(window, message, wParam, lParam, callback, data);
}

TEST_F(WindowCommands, QuitCountsOnlyTheRequestsTheSystemAccepted)
{
    WindowFixture fixture({"XLMAIN", "XLMAIN", "hung:XLMAIN"});
    ASSERT_EQ(fixture.Failure(), "");
    refusedWindow = fixture.Window(1);
    addin::QuitExcelHandler::QuitExcelEnumerator enumerator;
    enumerator.send = &SendRefusingOneWindow;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(enumerator.Enumerate());
    refusedWindow = nullptr;
    // The hung window got its request, unanswered: it counts.
    EXPECT_EQ(enumerator.windowCount, 2u);
    EXPECT_LT(GetTickCount64() - start, 2 * addin::QuitExcelHandler::closeRequestWaitMs)
        << "waited for the refused window";
    EXPECT_EQ(fixture.CloseRequests(), std::vector<int>{0});
    EXPECT_FALSE(fixture.Exists(0));
    EXPECT_TRUE(fixture.Exists(1));
    EXPECT_TRUE(fixture.Exists(2));
}

}  // namespace
}  // namespace addin::test
