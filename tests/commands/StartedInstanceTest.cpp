// What becomes of an instance the tool started itself when the run goes
// wrong: ended with a run its time limit ends before the result line, left
// alone once the line is out, never ended when the start only joined a
// running server, and asked to quit once when the start half failed.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "automation/ExcelApp.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "windows/ProcessSource.h"
#include "support/SystemText.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const char callTimeout[] = "ADDIN_TOOL_CALL_TIMEOUT";

class StartedInstance : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        dir = ScratchDir("started-instance");
        logPath = dir + "\\run.log";
        DeleteFileA(logPath.c_str());
    }

    // Runs the tool with the log set; the fields of the one line it wrote.
    RunLogFields LoggedRun(const std::vector<std::string>& arguments, ProcessResult& run)
    {
        DeleteFileA(logPath.c_str());
        const ScopedEnvironmentVariable setting("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool(arguments);
        const std::vector<std::string> lines = ReadRunLogLines(logPath);
        EXPECT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
        if (lines.empty()) {
            return RunLogFields();
        }
        const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
        EXPECT_TRUE(fields.has_value()) << lines[0];
        return fields.value_or(RunLogFields());
    }

    static bool Running(DWORD pid) { return !WaitProcessExit(pid, 0); }

    static int StartLines(const std::vector<std::string>& journal)
    {
        int count = 0;
        for (const std::string& line : journal) {
            count += line.rfind("start ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    std::string dir;
    std::string logPath;
};

// An add-in that cannot load puts up the application's prompt, which answers
// no call; with real Excel it stays up for good, hidden. The run that the
// limit ends takes the instance with it, and the next run starts afresh.
TEST_F(StartedInstance, HoldingAPromptPastTheLimitIsEndedWithTheRun)
{
    const std::string path = dir + "\\Broken.xll";
    ASSERT_TRUE(CopyFileA((BinDir() + "\\unloadable.xll").c_str(), path.c_str(), FALSE));
    StandInState state;
    state.promptSeconds = 120;  // far beyond the run and its end
    WriteState(state);

    ProcessResult run;
    RunLogFields fields;
    {
        const ScopedEnvironmentVariable limit(callTimeout, "10");
        fields = LoggedRun({"xllInstall", path}, run);
    }
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    std::vector<std::string> journal = ReadJournal();
    const DWORD pid = JournalPid(journal);
    ASSERT_NE(pid, 0u);
    // Ended, not quit: it writes no exit line, and its prompt outlasts this.
    EXPECT_TRUE(WaitProcessExit(pid, 10000)) << "the started instance is still running";
    journal = ReadJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "prompt " + path);
    EXPECT_EQ(fields["endedInstance"], std::to_string(pid));
    EXPECT_EQ(fields["exitCode"], "-2");
    EXPECT_EQ(fields["reached"], "started");

    // Nothing of it is left to find: the next run starts its own instance.
    ClearJournal();
    const ScopedEnvironmentVariable detect("ADDIN_TOOL_DETECT", "automation");
    fields = LoggedRun({"xllTest", path}, run);
    EXPECT_EQ(run.output, "Success: add in IS NOT installed");
    EXPECT_EQ(fields["reached"], "started");
    EXPECT_EQ(fields.count("endedInstance"), 0u);
    journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "start mode=com");
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}

DWORD WINAPI FillPipe(void* pipe)
{
    static const std::string chunk(1 << 20, 'x');
    DWORD written = 0;
    ::WriteFile(static_cast<HANDLE>(pipe), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
    return 0;
}

// The same when nothing can be written either: standard output is a pipe
// that is full and nobody reads, so the time-out line blocks and the run
// ends without it, after its grace.
TEST_F(StartedInstance, HoldingAPromptPastTheLimitIsEndedAlsoWhenTheOutputBlocks)
{
    const std::string path = dir + "\\Broken.xll";
    ASSERT_TRUE(CopyFileA((BinDir() + "\\unloadable.xll").c_str(), path.c_str(), FALSE));
    StandInState state;
    state.promptSeconds = 120;
    WriteState(state);
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 4096));
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    // Filled by a thread that stays blocked in its write until the read end goes.
    UniqueHandle filler(CreateThread(nullptr, 0, &FillPipe, writeEnd.get(), 0, nullptr));
    ASSERT_TRUE(filler.valid());
    // However the test ends, the filler's write fails once the read end goes.
    struct Unblock {
        UniqueHandle& readEnd;
        UniqueHandle& filler;
        ~Unblock()
        {
            readEnd.reset();
            WaitForSingleObject(filler.get(), 5000);
        }
    } unblock{readEnd, filler};
    DWORD available = 0;
    ASSERT_EQ(WaitForSingleObject(filler.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0);

    DWORD exitCode = 0;
    {
        const ScopedEnvironmentVariable limit(callTimeout, "10");
        const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", logPath.c_str());
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd.get();
        startup.hStdError = writeEnd.get();
        std::string commandLine = CommandLine(ToolPath(), {"xllInstall", path});
        PROCESS_INFORMATION started = {};
        ASSERT_TRUE(CreateProcessA(ToolPath().c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &started));
        const UniqueHandle thread(started.hThread);
        const UniqueHandle tool(started.hProcess);
        const bool ended = WaitForSingleObject(tool.get(), 60000) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(tool.get(), 1);
            WaitForSingleObject(tool.get(), 5000);
        }
        EXPECT_TRUE(ended) << "the run outlived its limit";
        GetExitCodeProcess(tool.get(), &exitCode);
    }

    EXPECT_EQ(exitCode, exitFailed);
    const std::vector<std::string> journal = ReadJournal();
    const DWORD pid = JournalPid(journal);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(CountLines(journal, "prompt " + path), 1);
    EXPECT_TRUE(WaitProcessExit(pid, 10000)) << "the started instance is still running";
    const std::vector<std::string> written = ReadJournal();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "prompt " + path);
    const std::vector<std::string> lines = ReadRunLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    EXPECT_EQ(fields->at("endedInstance"), std::to_string(pid));
    EXPECT_EQ(fields->at("exitCode"), "-2");
}

// Once xllTest's result line is out, a hanging Quit is waited for no
// longer, but the instance is not ended: it may be closing, and writing the
// add-in list, already. An install's line waits for the close, so there the
// limit's line is the one, and the instance is not ended either.
struct QuitHangCase {
    const char* label;
    const char* command;
    const char* output;  // null: the time-out line
    DWORD exitCode;
    const char* loggedExitCode;
};

void PrintTo(const QuitHangCase& c, std::ostream* out)
{
    *out << c.label;
}

class QuitHang : public StartedInstance, public testing::WithParamInterface<QuitHangCase> {};

TEST_P(QuitHang, LeavesTheInstanceRunning)
{
    const QuitHangCase& c = GetParam();
    const std::string path = dir + "\\left.xll";
    WriteAddIn(path);
    StandInState state;
    state.addIns.push_back({path, true});
    // The limit leaves a loaded machine time to start and install; the Quit
    // outlasts it by far.
    state.delays.push_back({"Application.Quit", 20000});
    WriteState(state);

    ProcessResult run;
    RunLogFields fields;
    {
        const ScopedEnvironmentVariable limit(callTimeout, "6");
        fields = LoggedRun({c.command, path}, run);
    }
    EXPECT_EQ(run.output, c.output != nullptr ? std::string(c.output) : "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(run.exitCode, c.exitCode) << "the command's own code";
    const DWORD pid = JournalPid(ReadJournal());
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(Running(pid)) << "the instance was ended while its Quit was under way";
    EXPECT_EQ(fields.count("endedInstance"), 0u);
    EXPECT_EQ(fields["exitCode"], c.loggedExitCode);
    EXPECT_EQ(fields["quitFailed"], "true");
    // It ends by itself once its Quit is done.
    const std::vector<std::string> journal = FinalJournal();
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().rfind("exit ", 0), 0u) << journal.back();
    EXPECT_NE(journal.back().find(" reason=quit"), std::string::npos) << journal.back();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, QuitHang,
    testing::Values(QuitHangCase{"TestAfterItsLine", "xllTest", "Success: add in IS installed", exitSuccess, "0"},
                    QuitHangCase{"InstallBeforeItsLine", "xllInstall", nullptr, exitFailed, "-2"}),
    [](const testing::TestParamInfo<QuitHangCase>& info) { return std::string(info.param.label); });

// A class registered for many clients makes a start join the server that is
// running: that server was not this run's to end.
TEST_F(StartedInstance, AServerTheStartJoinedIsNotEnded)
{
    StandInState state;
    state.multipleUse = true;
    state.delays.push_back({"AddIns.Count", 20000});
    WriteState(state);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    CLSID classId = {};
    ASSERT_TRUE(SUCCEEDED(CLSIDFromProgID(L"Excel.Application", &classId)));
    IDispatch* server = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&server))));
    const DWORD pid = JournalPid(ReadJournal());
    ASSERT_NE(pid, 0u);

    ProcessResult run;
    RunLogFields fields;
    {
        const ScopedEnvironmentVariable limit(callTimeout, "6");
        fields = LoggedRun({"xllTest", dir + "\\joined.xll"}, run);
    }
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(StartLines(journal), 1) << "the start did not join the running server";
    EXPECT_EQ(CountLines(journal, "Application.Hwnd get"), 1);
    EXPECT_EQ(CountLines(journal, "AddIns.Count get"), 1);
    EXPECT_TRUE(Running(pid)) << "the joined server was ended";
    EXPECT_EQ(fields.count("endedInstance"), 0u);
    EXPECT_EQ(fields["reached"], "joined");
    EXPECT_EQ(CountLines(journal, "Workbooks.Add get"), 0) << "the joined server was given a workbook";

    // Its owner here lets it go as it should: Quit, once the slow call is
    // over, and the last reference released.
    DISPID quit = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Quit")};
    ASSERT_TRUE(SUCCEEDED(server->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &quit)));
    DISPPARAMS none = {};
    EXPECT_TRUE(SUCCEEDED(server->Invoke(quit, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                                         nullptr, nullptr)));
    server->Release();
    CoUninitialize();
    journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.back().find(" reason=quit"), std::string::npos) << journal.back();
}

// A server another program holds, joined by the start, is used as if
// attached: no workbook, no Quit; its holder's calls still go through.
TEST_F(StartedInstance, AServerTheStartJoinedIsUsedAsAttached)
{
    StandInState state;
    state.multipleUse = true;
    WriteState(state);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    CLSID classId = {};
    ASSERT_TRUE(SUCCEEDED(CLSIDFromProgID(L"Excel.Application", &classId)));
    IDispatch* holder = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&holder))));
    const DWORD pid = JournalPid(ReadJournal());
    ASSERT_NE(pid, 0u);

    ProcessResult run;
    const RunLogFields fields = LoggedRun({"xllTest", dir + "\\joined.xll"}, run);
    EXPECT_EQ(run.output, "Success: add in IS NOT installed");
    EXPECT_EQ(fields.at("reached"), "joined");
    EXPECT_EQ(fields.count("startedUnidentified"), 0u);
    std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(StartLines(journal), 1) << "the start did not join the running server";
    EXPECT_EQ(CountLines(journal, "Workbooks.Add get"), 0) << "the holder's server was given a workbook";
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 0) << "the holder's server was asked to quit";
    EXPECT_TRUE(Running(pid));

    // The holder's next call still reaches its server, and it lets it go.
    DISPID quit = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Quit")};
    ASSERT_TRUE(SUCCEEDED(holder->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &quit)));
    DISPPARAMS none = {};
    EXPECT_EQ(holder->Invoke(quit, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              S_OK);
    holder->Release();
    CoUninitialize();
    journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
    EXPECT_NE(journal.back().find(" reason=quit"), std::string::npos) << journal.back();
}

// The connection ends only an instance it started and could tell apart by
// its main window from the processes that ran before the start; never the
// user's, and nothing when Hwnd cannot be read or the processes before the
// start could not be listed.
struct EndCase {
    const char* label;
    bool user;          // a user's instance is running to attach to
    bool hwndFails;     // Application.Hwnd answers E_FAIL
    bool ended;
    bool snapshotFails = false;  // the process source cannot list the session's processes
    bool unidentified = false;   // the connection says it could not tell its started process
};

// A process list that cannot be had.
class NoProcessList final : public ProcessSource {
public:
    std::optional<std::vector<SessionProcess>> SessionProcesses(DWORD) override { return std::nullopt; }
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.label;
}

class EndingTheInstance : public StartedInstance, public testing::WithParamInterface<EndCase> {};

TEST_P(EndingTheInstance, EndsOnlyAStartedOneItKnows)
{
    const EndCase& c = GetParam();
    StandInState state;
    if (c.hwndFails) {
        state.failures.push_back({"Application.Hwnd", E_FAIL});
    }
    WriteState(state);
    HANDLE user = c.user ? StartUserInstance() : nullptr;
    ASSERT_EQ(user != nullptr, c.user);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    DWORD pid = 0;
    {
        NoProcessList noList;
        ProcessSource* const replaced = c.snapshotFails ? SetProcessSource(&noList) : nullptr;
        ExcelApp excel;
        const bool connected = excel.Connect();
        if (c.snapshotFails) {
            SetProcessSource(replaced);
        }
        ASSERT_TRUE(connected);
        EXPECT_EQ(excel.StartedUnidentified(), c.unidentified);
        pid = JournalPid(ReadJournal());
        ASSERT_NE(pid, 0u);
        EXPECT_EQ(excel.EndStartedInstance(), c.ended ? pid : 0u);
        EXPECT_EQ(Running(pid), !c.ended);
        // A second ask ends nothing more.
        EXPECT_EQ(excel.EndStartedInstance(), 0u);
    }
    CoUninitialize();
    if (user != nullptr) {
        EXPECT_TRUE(StopUserInstance(user)) << "the user's instance would not close";
    }
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    if (c.ended) {
        EXPECT_EQ(journal.back(), "Workbooks.Add get") << "ended, it wrote nothing more";
    } else {
        EXPECT_EQ(journal.back(), c.user ? "exit held=0 reason=close" : "exit held=0 reason=quit");
        EXPECT_EQ(CountLines(journal, "Application.Quit method"), c.user ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Instances, EndingTheInstance,
    testing::Values(EndCase{"Started", false, false, true},
                    EndCase{"StartedWithoutHwnd", false, true, false, false, true},
                    EndCase{"Attached", true, false, false},
                    EndCase{"StartedWithoutTheProcessesBefore", false, false, false, true, true}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.label); });

// What the run log says of a started instance it could not tell by its
// window, or whose Quit failed after the result line (its add-in list may
// then never be written): written where it becomes known, so a run that its
// time limit ends at any later point logs it too.
struct LoggedFlagCase {
    const char* label;
    void (*arrange)(StandInState& state);
    std::vector<const char*> fields;  // the log fields that say so
    const char* callLimit = nullptr;  // ADDIN_TOOL_CALL_TIMEOUT; set: the limit ends the run
};

void PrintTo(const LoggedFlagCase& c, std::ostream* out)
{
    *out << c.label;
}

class LoggedFlag : public StartedInstance, public testing::WithParamInterface<LoggedFlagCase> {};

TEST_P(LoggedFlag, IsWrittenOnlyWhenItHappened)
{
    const LoggedFlagCase& c = GetParam();
    StandInState state;
    WriteState(state);
    ProcessResult run;
    RunLogFields fields = LoggedRun({"xllTest", dir + "\\flag.xll"}, run);
    EXPECT_EQ(run.output, "Success: add in IS NOT installed");
    for (const char* field : c.fields) {
        EXPECT_EQ(fields.count(field), 0u) << field << " written although nothing failed";
    }
    FinalJournal();
    ClearJournal();
    // The list the instance wrote as it quit would answer the next test.
    ASSERT_TRUE(ClearAddInList());

    c.arrange(state);
    WriteState(state);
    {
        const ScopedEnvironmentVariable limit(callTimeout, c.callLimit);
        fields = LoggedRun({"xllTest", dir + "\\flag.xll"}, run);
    }
    for (const char* field : c.fields) {
        EXPECT_EQ(fields[field], "true") << field;
    }
    if (c.callLimit == nullptr) {
        EXPECT_EQ(run.output, "Success: add in IS NOT installed");
        EXPECT_EQ(CountLines(FinalJournal(), "Application.Quit method"), 1);
        return;
    }
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_TIMEOUT) + "\r\n");
    EXPECT_EQ(fields["exitCode"], "-2");
    // Not told, so not ended: it is still there, as the log says.
    EXPECT_EQ(fields.count("endedInstance"), 0u);
    const DWORD pid = JournalPid(ReadJournal());
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(Running(pid)) << "an instance the run could not tell was ended";
    // Closed as a user would, once its slow call is over.
    StopUserInstance(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
}

void HwndFails(StandInState& state)
{
    state.failures.push_back({"Application.Hwnd", E_FAIL});
}
void HwndNone(StandInState& state)
{
    state.hwndNone = true;
}
void QuitFails(StandInState& state)
{
    state.failures.push_back({"Application.Quit", E_FAIL});
}
// The limit ends the run inside the operation: the flag is out already.
void HwndFailsThenHangs(StandInState& state)
{
    HwndFails(state);
    state.delays.push_back({"AddIns.Count", 10000});
}
// Half started (no IDispatch at first), and its Quit hangs past the limit.
void HalfStartedQuitHangs(StandInState& state)
{
    state.refuseFirstQuery = true;
    state.delays.push_back({"Application.Quit", 10000});
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LoggedFlag,
    testing::Values(LoggedFlagCase{"WindowNotRead", &HwndFails, {"startedUnidentified"}},
                    LoggedFlagCase{"WindowReadAsNone", &HwndNone, {"startedUnidentified"}},
                    LoggedFlagCase{"QuitFailed", &QuitFails, {"quitFailed"}},
                    LoggedFlagCase{"WindowNotReadThenTheLimit", &HwndFailsThenHangs, {"startedUnidentified"}, "5"},
                    LoggedFlagCase{"HalfStartedQuitHangingAtTheLimit", &HalfStartedQuitHangs,
                                   {"startedUnidentified", "quitFailed"}, "5"}),
    [](const testing::TestParamInfo<LoggedFlagCase>& info) { return std::string(info.param.label); });

// A start that gave an instance but not its IDispatch: the instance is still
// asked to quit, once, and lets go of every reference.
struct HalfStartCase {
    const char* label;
    bool refuseFirstQuery;
    HRESULT runFailure;
    HRESULT reported;
    const char* refusal;  // the stand-in's journal line for the failed step
};

void PrintTo(const HalfStartCase& c, std::ostream* out)
{
    *out << c.label;
}

class HalfStart : public StartedInstance, public testing::WithParamInterface<HalfStartCase> {};

TEST_P(HalfStart, StillQuitsTheInstanceOnce)
{
    StandInState state;
    state.refuseFirstQuery = GetParam().refuseFirstQuery;
    state.runFailure = GetParam().runFailure;
    WriteState(state);

    const ProcessResult run = RunTool({"xllTest", dir + "\\half.xll"});
    EXPECT_EQ(run.output, "Error: " + ErrorText(GetParam().reported) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=com", GetParam().refusal, "Application.Quit method",
                                                        "exit held=0 reason=quit"}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HalfStart,
    testing::Values(HalfStartCase{"FirstQueryRefused", true, S_OK, E_NOINTERFACE,
                                  "refuse Application.QueryInterface IDispatch"},
                    HalfStartCase{"OleRunFails", false, CO_E_SERVER_EXEC_FAILURE, CO_E_SERVER_EXEC_FAILURE,
                                  "refuse Application.Run"}),
    [](const testing::TestParamInfo<HalfStartCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
