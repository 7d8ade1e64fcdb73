// The add-in commands against an application that is busy or hangs, as the
// tool meets it on users' machines: refused calls, a slow Quit, a call that
// never answers, and a script reading the result line from a pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const char busyTimeout[] = "ADDIN_TOOL_BUSY_TIMEOUT";
const char callTimeout[] = "ADDIN_TOOL_CALL_TIMEOUT";

// How the tool finds the application: it starts one through COM, or attaches
// to the user's own running instance.
enum class Where { Launched, Attached };

const char* Name(Where where)
{
    return where == Where::Launched ? "Launched" : "Attached";
}

void PrintTo(Where where, std::ostream* out)
{
    *out << Name(where);
}

class FieldCommands : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        addInPath = ScratchDir("field") + "\\field.xll";
        WriteAddIn(addInPath);
    }

    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
        }
        StandInTest::TearDown();
    }

    // Writes the state; attached, starts the user's instance with it.
    void Prepare(Where where, const StandInState& state)
    {
        WriteState(state);
        if (where == Where::Attached) {
            user = StartUserInstance();
            ASSERT_NE(user, nullptr);
        }
    }

    // The journal once the instance has ended: a started one by itself, the
    // user's one closed as a user would.
    std::vector<std::string> JournalAtEnd()
    {
        if (user != nullptr) {
            EXPECT_TRUE(StopUserInstance(user)) << "the user's instance would not close";
            user = nullptr;
        }
        return FinalJournal();
    }

    // The members carried out, in order: no start, exit, rejection or
    // ignored-call lines.
    static std::vector<std::string> MemberLines(const std::vector<std::string>& journal)
    {
        std::vector<std::string> members;
        for (const std::string& line : journal) {
            if (line.rfind("start ", 0) != 0 && line.rfind("exit ", 0) != 0 && line.rfind("reject ", 0) != 0 &&
                line.rfind("ignore ", 0) != 0) {
                members.push_back(line);
            }
        }
        return members;
    }

    static int Rejections(const std::vector<std::string>& journal)
    {
        int count = 0;
        for (const std::string& line : journal) {
            count += line.rfind("reject IDispatch.", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // What xllInstall of an add-in not listed yet carries out, each once.
    // busyFromTheStart: the user's instance in the table refused its Hwnd
    // read, so it was let go and reached through its window.
    std::vector<std::string> InstallMembers(Where where, bool busyFromTheStart = false) const
    {
        std::vector<std::string> members = {"Application.AddIns get", "AddIns.Count get",
                                            "AddIns.Add method \"" + addInPath + "\" true",
                                            // the added add-in must be the file
                                            "AddIn.FullName get", "AddIn.Installed put true", "AddIn.Installed get"};
        if (where == Where::Launched) {
            members.insert(members.begin(),
                           {"Application.Hwnd get", "Application.Workbooks get", "Workbooks.Add get"});
            members.push_back("Application.Quit method");
        } else if (busyFromTheStart) {
            members.insert(members.begin(), {"WM_GETOBJECT OBJID_NATIVEOM", "Window.Application get"});
        } else {
            members.insert(members.begin(), "Application.Hwnd get");
        }
        return members;
    }

    static int IgnoredCalls(const std::vector<std::string>& journal)
    {
        int count = 0;
        for (const std::string& line : journal) {
            count += line.rfind("ignore ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    static std::string ErrorLine(HRESULT hr) { return "Error: " + ErrorText(hr) + "\r\n"; }

    std::string addInPath;
    HANDLE user = nullptr;  // the user's instance while it runs
};

class BusyApplication : public FieldCommands, public testing::WithParamInterface<Where> {};

TEST_P(BusyApplication, IsWaitedForAndEachCallCarriedOutOnce)
{
    // The default limit, far longer than the busy time.
    const ScopedEnvironmentVariable limit(busyTimeout, nullptr);
    StandInState state;
    state.busyMs = 3500;
    Prepare(GetParam(), state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAtEnd();
    EXPECT_GE(Rejections(journal), 2) << "the busy time was over before the tool called";
    EXPECT_EQ(MemberLines(journal), InstallMembers(GetParam(), true));
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), GetParam() == Where::Launched ? "exit held=0 reason=quit" : "exit held=0 reason=close");
}

TEST_P(BusyApplication, PastTheLimitFailsWithTheRefusalAndAStartedOneStillQuits)
{
    // Busy past the limit of the command but within that of the Quit that
    // follows.
    const ScopedEnvironmentVariable limit(busyTimeout, "2");
    StandInState state;
    state.busyMs = 3000;
    Prepare(GetParam(), state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, ErrorLine(RPC_E_CALL_REJECTED));
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_GE(run.seconds, 2.0) << "gave up before the limit";
    const std::vector<std::string> journal = JournalAtEnd();
    EXPECT_GE(Rejections(journal), 3);
    if (GetParam() == Where::Launched) {
        EXPECT_EQ(MemberLines(journal), std::vector<std::string>{"Application.Quit method"});
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
    } else {
        // The refused Hwnd read let the table's instance go; its window was
        // asked, and the Window's calls refused.
        EXPECT_EQ(MemberLines(journal), std::vector<std::string>{"WM_GETOBJECT OBJID_NATIVEOM"});
    }
}

struct NoWaitCase {
    Where where;
    int rejections;  // a started application's Hwnd read and Quit are refused on their own; an attached one's Hwnd read and its Window's call
};

void PrintTo(const NoWaitCase& c, std::ostream* out)
{
    *out << Name(c.where);
}

class BusyWithoutWaiting : public FieldCommands, public testing::WithParamInterface<NoWaitCase> {};

TEST_P(BusyWithoutWaiting, FailsAtTheFirstRefusal)
{
    const ScopedEnvironmentVariable limit(busyTimeout, "0");
    StandInState state;
    state.busyMs = 4000;
    Prepare(GetParam().where, state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, ErrorLine(RPC_E_CALL_REJECTED));
    EXPECT_EQ(run.exitCode, exitFailed);
    std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(Rejections(journal), GetParam().rejections);
    // Attached: the refused Hwnd read let the table's instance go; its
    // window was asked.
    EXPECT_EQ(MemberLines(journal), GetParam().where == Where::Launched
                                        ? std::vector<std::string>()
                                        : std::vector<std::string>{"WM_GETOBJECT OBJID_NATIVEOM"});
    if (GetParam().where == Where::Launched) {
        // Its Quit was refused too; close it as a user would.
        user = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                           JournalPid(journal));
    }
    journal = JournalAtEnd();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().rfind("exit ", 0), 0u);
    EXPECT_EQ(journal.back().substr(journal.back().find(" reason=")), " reason=close");
}

INSTANTIATE_TEST_SUITE_P(Instances, BusyApplication, testing::Values(Where::Launched, Where::Attached),
                         [](const testing::TestParamInfo<Where>& info) { return std::string(Name(info.param)); });

INSTANTIATE_TEST_SUITE_P(Instances, BusyWithoutWaiting,
                         testing::Values(NoWaitCase{Where::Launched, 3}, NoWaitCase{Where::Attached, 2}),
                         [](const testing::TestParamInfo<NoWaitCase>& info) {
                             return std::string(Name(info.param.where));
                         });

// The application's own "call ignored" answer (its object model suspended,
// as while a cell is edited) is waited out like a refusal.
const HRESULT callIgnored = static_cast<HRESULT>(0x800AC472L);

class IgnoringApplication : public FieldCommands, public testing::WithParamInterface<Where> {};

TEST_P(IgnoringApplication, IsWaitedForAndEachCallCarriedOutOnce)
{
    const ScopedEnvironmentVariable limit(busyTimeout, nullptr);
    StandInState state;
    state.ignoreCallsMs = 3500;
    Prepare(GetParam(), state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAtEnd();
    EXPECT_GE(IgnoredCalls(journal), 2) << "the time of ignored calls was over before the tool called";
    EXPECT_EQ(MemberLines(journal), InstallMembers(GetParam(), true));
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), GetParam() == Where::Launched ? "exit held=0 reason=quit" : "exit held=0 reason=close");
}

TEST_F(FieldCommands, IgnoredCallWithoutWaitingFailsWithItsOwnText)
{
    const ScopedEnvironmentVariable limit(busyTimeout, "0");
    StandInState state;
    state.ignoreCallsMs = 4000;
    Prepare(Where::Attached, state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, ErrorLine(callIgnored));
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = JournalAtEnd();
    // The Hwnd read and, through the window, the Window's Application get.
    EXPECT_EQ(IgnoredCalls(journal), 2);
    EXPECT_EQ(MemberLines(journal), std::vector<std::string>{"WM_GETOBJECT OBJID_NATIVEOM"});
}

INSTANTIATE_TEST_SUITE_P(Instances, IgnoringApplication, testing::Values(Where::Launched, Where::Attached),
                         [](const testing::TestParamInfo<Where>& info) { return std::string(Name(info.param)); });

// xllTest changes nothing, so its line need not wait for the close.
TEST_F(FieldCommands, TestLineReachesAPipeBeforeTheApplicationIsAskedToQuit)
{
    const ScopedEnvironmentVariable limit(callTimeout, nullptr);
    StandInState state;
    state.addIns.push_back({addInPath, true});
    state.delays.push_back({"Application.Quit", 4000});
    WriteState(state);

    ChildProcess tool(ToolPath(), CommandLine(ToolPath(), {"xllTest", addInPath}));
    ASSERT_TRUE(tool.Started());
    bool quitAsked = false;
    for (int i = 0; i < 400 && !quitAsked; ++i) {
        quitAsked = CountLines(ReadJournal(), "Application.Quit method") == 1;
        if (!quitAsked) {
            tool.Wait(50);
        }
    }
    ASSERT_TRUE(quitAsked) << "the tool never asked the application to quit";
    // The stand-in journals the call before it starts the delay: the line
    // must already be in the pipe.
    EXPECT_EQ(tool.Output(), "Success: add in IS installed");
    EXPECT_FALSE(tool.Wait(0)) << "the tool did not wait for the slow Quit";

    const ProcessResult run = tool.Finish(30000);
    EXPECT_EQ(run.output, "Success: add in IS installed");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> ended = FinalJournal();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back(), "exit held=0 reason=quit");
}

struct HungCase {
    Where where;
    const char* member;  // the call that takes too long
    bool resultOut;      // whether the result line was written before it
};

void PrintTo(const HungCase& c, std::ostream* out)
{
    *out << Name(c.where);
}

class HungApplication : public FieldCommands, public testing::WithParamInterface<HungCase> {};

TEST_P(HungApplication, EndsTheRunAtTheLimit)
{
    const double limitSeconds = 2;
    const DWORD delayMs = 8000;
    const ScopedEnvironmentVariable limit(callTimeout, "2");
    StandInState state;
    state.delays.push_back({GetParam().member, delayMs});
    Prepare(GetParam().where, state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    ASSERT_TRUE(run.finished);
    if (GetParam().resultOut) {
        EXPECT_EQ(run.output, "Success") << "nothing more may follow the result line";
        EXPECT_EQ(run.exitCode, exitSuccess) << "the command's own code";
    } else {
        EXPECT_EQ(run.output, ErrorLine(RPC_E_TIMEOUT));
        EXPECT_EQ(run.exitCode, exitFailed);
    }
    EXPECT_GE(run.seconds, limitSeconds - 0.1);
    EXPECT_LT(run.seconds, limitSeconds + 5) << "the limit did not end the run";
    EXPECT_LT(run.seconds, delayMs / 1000.0) << "the run waited for the slow call";
    EXPECT_EQ(CountLines(ReadJournal(), std::string(GetParam().member) + " " +
                                            (GetParam().where == Where::Launched ? "method" : "get")),
              1);
    // The instance ends by itself once its slow call is over. Killed in
    // the middle of it, it would leave its class registered behind it, and
    // the next test's start would fail with "RPC server unavailable".
    JournalAtEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Instances, HungApplication,
    testing::Values(
        HungCase{Where::Attached, "AddIns.Count", false},
        // Only the Quit of a started application hangs: an install's line
        // waits for the instance to close, so the limit's line is the one.
        HungCase{Where::Launched, "Application.Quit", false}),
    [](const testing::TestParamInfo<HungCase>& info) { return std::string(Name(info.param.where)); });

// ---- Standard output that blocks ---------------------------------------------

// A pipe that is full and that nobody reads, as a script's pipe is when the
// script never reads it. A thread of this test fills it and stays blocked in
// its write; the pipe goes when this goes.
class FullPipe {
public:
    FullPipe()
    {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        if (!CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 4096)) {
            return;
        }
        SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
        filler.reset(CreateThread(nullptr, 0, &FullPipe::Fill, writeEnd.get(), 0, nullptr));
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;
    ~FullPipe()
    {
        // The blocked write fails once the read end is gone.
        readEnd.reset();
        if (filler) {
            WaitForSingleObject(filler.get(), 5000);
        }
    }

    // True once the filler is blocked with data in the pipe.
    bool Full() const
    {
        DWORD available = 0;
        return filler && WaitForSingleObject(filler.get(), 300) == WAIT_TIMEOUT &&
               PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }

    // Runs the tool with its standard output here.
    ProcessResult RunTool(const std::vector<std::string>& arguments, DWORD timeoutMs,
                          HANDLE errorOutput = GetStdHandle(STD_ERROR_HANDLE)) const
    {
        ProcessResult result;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd.get();
        startup.hStdError = errorOutput;
        std::string commandLine = CommandLine(ToolPath(), arguments);
        result.commandLine = commandLine;
        PROCESS_INFORMATION started = {};
        const ULONGLONG begin = GetTickCount64();
        if (!CreateProcessA(ToolPath().c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &started)) {
            result.startError = GetLastError();
            return result;
        }
        result.started = true;
        const UniqueHandle thread(started.hThread);
        const UniqueHandle process(started.hProcess);
        result.finished = WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
        result.seconds = (GetTickCount64() - begin) / 1000.0;
        if (!result.finished) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
        }
        GetExitCodeProcess(process.get(), &result.exitCode);
        return result;
    }

private:
    static DWORD WINAPI Fill(void* pipe)
    {
        static const std::string chunk(1 << 20, 'x');
        DWORD written = 0;
        ::WriteFile(static_cast<HANDLE>(pipe), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
        return 0;
    }

    UniqueHandle readEnd;   // never read until the end
    UniqueHandle writeEnd;  // the tool's standard output
    UniqueHandle filler;    // the thread blocked writing
};

struct BlockedOutputCase {
    const char* label;
    const char* hungMember;  // a call that outlasts the limit, or null
    bool logged = false;     // with a run log, which must get the run's one line
};

void PrintTo(const BlockedOutputCase& c, std::ostream* out)
{
    *out << c.label;
}

class BlockedOutput : public FieldCommands, public testing::WithParamInterface<BlockedOutputCase> {};

// The limit holds even when nothing can be written: the run ends with the
// failure code shortly after it.
TEST_P(BlockedOutput, StillEndsTheRunAtTheLimit)
{
    const double limitSeconds = 2;
    const ScopedEnvironmentVariable limit(callTimeout, "2");
    StandInState state;
    if (GetParam().hungMember != nullptr) {
        state.delays.push_back({GetParam().hungMember, 10000});
    }
    Prepare(Where::Attached, state);
    const std::string logPath = ScratchDir("field") + "\\blocked.log";
    DeleteFileA(logPath.c_str());
    const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", GetParam().logged ? logPath.c_str() : nullptr);
    FullPipe pipe;
    ASSERT_TRUE(pipe.Full()) << "the pipe does not fill";

    const ProcessResult run = pipe.RunTool({"xllInstall", addInPath}, 30000);
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_TRUE(run.finished) << "the run outlived its limit";
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_GE(run.seconds, limitSeconds - 0.1);
    EXPECT_LT(run.seconds, limitSeconds + 5);
    const std::vector<std::string> journal = ReadJournal();
    if (GetParam().hungMember == nullptr) {
        // Every call was made: the run was stopped in its result line.
        EXPECT_EQ(MemberLines(journal), InstallMembers(Where::Attached));
    } else {
        EXPECT_EQ(CountLines(journal, std::string(GetParam().hungMember) + " get"), 1);
    }
    if (GetParam().logged) {
        // The line the run meant to show, and the code it ended with.
        const std::vector<std::string> lines = ReadRunLogLines(logPath);
        ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
        std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
        ASSERT_TRUE(fields.has_value()) << lines[0];
        EXPECT_EQ((*fields)["result"],
                  GetParam().hungMember == nullptr ? std::string("Success") : "Error: " + ErrorText(RPC_E_TIMEOUT) + "\n");
        EXPECT_EQ((*fields)["exitCode"], "-2");
        EXPECT_EQ((*fields)["reached"], "runningObjectTable");
        EXPECT_GE(std::stol((*fields)["durationMs"]), 1900);
    } else {
        EXPECT_EQ(GetFileAttributesA(logPath.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedOutput,
                         testing::Values(
                             // The result line waits on the output, holding it.
                             BlockedOutputCase{"InTheResultLine", nullptr},
                             // The time-out line waits on the output.
                             BlockedOutputCase{"InTheTimeOutLine", "AddIns.Count"},
                             // Either way the run log gets its one line.
                             BlockedOutputCase{"InTheResultLineLogged", nullptr, true},
                             BlockedOutputCase{"InTheTimeOutLineLogged", "AddIns.Count", true}),
                         [](const testing::TestParamInfo<BlockedOutputCase>& info) {
                             return std::string(info.param.label);
                         });

// Standard error may block like standard output, so the run ended at the
// limit does not report there a log it cannot write.
TEST_F(FieldCommands, BlockedOutputEndsTheRunWithoutReportingTheLog)
{
    const ScopedEnvironmentVariable limit(callTimeout, "2");
    const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", ScratchDir("field").c_str());  // a folder: never opens
    StandInState state;
    state.delays.push_back({"AddIns.Count", 10000});
    Prepare(Where::Attached, state);
    FullPipe pipe;
    ASSERT_TRUE(pipe.Full()) << "the pipe does not fill";
    const std::string errorPath = ScratchDir("field") + "\\stderr.txt";
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueHandle errorFile(CreateFileA(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(errorFile.valid());

    const ProcessResult run = pipe.RunTool({"xllInstall", addInPath}, 30000, errorFile.get());
    errorFile.reset();
    ASSERT_TRUE(run.started) << Describe(run);
    EXPECT_TRUE(run.finished) << "the run outlived its limit";
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(ReadWholeFile(errorPath), "");
}

}  // namespace
}  // namespace addin::test
