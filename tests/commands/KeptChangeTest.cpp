// Whether a change the tool reports is the one the next start loads. The
// stand-in keeps its add-ins in memory and writes the user's list as it
// closes; with read-user-list each instance also starts from that list, as
// the application does, so whichever instance closes last decides. Each
// situation ends with every instance closed and the list read back, and
// "Success" must mean that list holds the change.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/Catalog.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "windows/ProcessFacts.h"
#include "windows/RunTurn.h"
#include "windows/Text.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const char busyTimeout[] = "ADDIN_TOOL_BUSY_TIMEOUT";
const char callTimeout[] = "ADDIN_TOOL_CALL_TIMEOUT";

// A catalog line as it reaches a pipe: "\n" is written as CR LF.
std::string AsPrinted(const char* line)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\n') {
        text.insert(text.size() - 1, "\r");
    }
    return text;
}

class KeptChange : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        dir = ScratchDir("kept-change");
        logPath = dir + "\\run.log";
        DeleteFileA(logPath.c_str());
    }

    std::string AddIn(const std::string& name) const
    {
        const std::string path = dir + "\\" + name;
        WriteAddIn(path);
        return path;
    }

    // Runs the tool with the log set; the fields of the one line it wrote.
    RunLogFields LoggedRun(const std::vector<std::string>& arguments, ProcessResult& run)
    {
        DeleteFileA(logPath.c_str());
        const ScopedEnvironmentVariable setting("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool(arguments, 120000);
        EXPECT_TRUE(run.finished) << Describe(run);
        const std::vector<std::string> lines = ReadRunLogLines(logPath);
        EXPECT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
        if (lines.empty()) {
            return RunLogFields();
        }
        return ParseRunLogLine(lines[0]).value_or(RunLogFields());
    }

    // The add-ins the next start loads: the paths the list names, in order.
    static std::vector<std::string> NextStartLoads()
    {
        std::vector<std::string> paths;
        for (const auto& [name, data] : ReadAddInList()) {
            std::string text = ToUtf8(data);
            if (text.rfind("/R \"", 0) == 0 && text.size() > 5 && text.back() == '"') {
                text = text.substr(4, text.size() - 5);
            }
            paths.push_back(text);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    static bool Running(DWORD pid) { return pid != 0 && !WaitProcessExit(pid, 0); }

    // The process ids of every instance the journal saw start.
    static std::vector<DWORD> StartedPids(const std::vector<std::string>& journal)
    {
        std::vector<DWORD> pids;
        for (const std::string& line : journal) {
            const std::size_t at = line.find(" pid=");
            if (line.rfind("start ", 0) == 0 && at != std::string::npos) {
                pids.push_back(std::stoul(line.substr(at + 5)));
            }
        }
        return pids;
    }

    std::string dir;
    std::string logPath;
};

// One run against a started instance, and what its line must then mean.
struct StartedCase {
    const char* label;
    const char* command;
    bool installedBefore;      // the add-in is listed and installed in the instance (and in the user's list)
    const char* failing;       // a member that answers E_FAIL; null: none
    bool quitRefusedAsBusy;    // every Quit is turned away as the busy application does
    DWORD closingMs;           // how long the instance takes to close after its Quit
    const char* callLimit;     // ADDIN_TOOL_CALL_TIMEOUT; null: the default
    const char* output;        // null: the not-kept line
    DWORD exitCode;
    bool listedAfter;          // the next start loads the add-in
    bool leftRunning;          // the instance is still there when the run has ended
    const char* loggedField;   // a log field that must say true; null: none
};

void PrintTo(const StartedCase& c, std::ostream* out)
{
    *out << c.label;
}

class StartedInstanceClose : public KeptChange, public testing::WithParamInterface<StartedCase> {};

TEST_P(StartedInstanceClose, SaysSuccessOnlyOnceTheChangeIsWritten)
{
    const StartedCase& c = GetParam();
    const std::string path = AddIn("kept.xll");
    StandInState state;
    state.readUserList = true;
    state.addIns.push_back({path, false});
    if (c.installedBefore) {
        ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"" + WideFromCodePage(path) + L"\""));
    }
    if (c.failing != nullptr) {
        state.failures.push_back({c.failing, E_FAIL});
    }
    if (c.quitRefusedAsBusy) {
        StandInState::Raise refusal;
        refusal.target = "Application.Quit";
        refusal.scode = RPC_E_CALL_REJECTED;
        state.raises.push_back(refusal);
    }
    state.closingMs = c.closingMs;
    WriteState(state);

    ProcessResult run;
    RunLogFields fields;
    {
        const ScopedEnvironmentVariable limit(callTimeout, c.callLimit);
        const ScopedEnvironmentVariable busy(busyTimeout, c.quitRefusedAsBusy ? "1" : nullptr);
        // The list names the add-in: xllTest would answer from it alone.
        const ScopedEnvironmentVariable detect("ADDIN_TOOL_DETECT",
                                               std::string(c.command) == "xllTest" ? "automation" : nullptr);
        fields = LoggedRun({c.command, path}, run);
    }
    const std::string output = c.output != nullptr ? c.output : AsPrinted(changeNotKeptLine);
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(fields["reached"], "started");
    if (c.loggedField != nullptr) {
        EXPECT_EQ(fields[c.loggedField], "true");
    }
    // Read the moment the run ended: an instance that had closed wrote its
    // last line by then.
    std::vector<std::string> journal = ReadJournal();
    const DWORD pid = JournalPid(journal);
    ASSERT_NE(pid, 0u);
    if (c.leftRunning) {
        EXPECT_TRUE(Running(pid)) << "an instance that was closing was ended";
    } else {
        // An ended process may take a moment to be gone from the system.
        EXPECT_TRUE(WaitProcessExit(pid, 5000)) << "the run left its instance running";
    }
    if (!c.leftRunning && c.output != nullptr && std::string(c.output) == successLine) {
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), "exit held=0 reason=quit") << "Success before the instance had closed";
        EXPECT_NE(fields.count("closeWaitMs"), 0u);
    }
    // Every instance closed: what the next start loads.
    EXPECT_TRUE(WaitProcessExit(pid, 60000)) << "the instance never ended";
    const std::vector<std::string> loads = NextStartLoads();
    EXPECT_EQ(!loads.empty() && loads[0] == path, c.listedAfter) << "the next start would load: " << loads.size();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartedInstanceClose,
    testing::Values(
        // The instance takes its time to close: the line waits for it.
        StartedCase{"InstallWaitsForTheClose", "xllInstall", false, nullptr, false, 1500, nullptr, successLine,
                    exitSuccess, true, false, nullptr},
        StartedCase{"UninstallWaitsForTheClose", "xllUninstall", true, nullptr, false, 1500, nullptr, successLine,
                    exitSuccess, false, false, nullptr},
        // Not closing, not writing: ended, and the change is lost.
        StartedCase{"InstallWhoseQuitFails", "xllInstall", false, "Application.Quit", false, 0, nullptr, nullptr,
                    exitFailed, false, false, "quitFailed"},
        StartedCase{"UninstallWhoseQuitFails", "xllUninstall", true, "Application.Quit", false, 0, nullptr, nullptr,
                    exitFailed, true, false, "quitFailed"},
        StartedCase{"InstallWhoseQuitIsRefusedAsBusy", "xllInstall", false, nullptr, true, 0, nullptr, nullptr,
                    exitFailed, false, false, "quitFailed"},
        // Closing past the close limit (half the call limit): left alone,
        // since it may be writing the list; it does so in the end.
        StartedCase{"InstallOutlivingTheCloseLimit", "xllInstall", false, nullptr, false, 15000, "12", nullptr,
                    exitFailed, true, true, "leftClosing"},
        // xllTest changes nothing: its line comes first, but an instance
        // that will not quit is not left holding the old list.
        StartedCase{"TestWhoseQuitFails", "xllTest", true, "Application.Quit", false, 0, nullptr,
                    "Success: add in IS installed", exitSuccess, true, false, "quitFailed"}),
    [](const testing::TestParamInfo<StartedCase>& info) { return std::string(info.param.label); });

// Two installs started together while no instance runs: each starts an
// instance, which would read the list at its start and write back its own at
// its close. Taking turns, the second starts from what the first wrote.
TEST_F(KeptChange, TwoRunsAtOnceKeepBothChanges)
{
    const std::string alpha = AddIn("Alpha.xll");
    const std::string beta = AddIn("Beta.xll");
    StandInState state;
    state.readUserList = true;
    // Long enough to overlap whatever the order of the starts.
    state.closingMs = 1500;
    WriteState(state);

    ChildProcess first(ToolPath(), CommandLine(ToolPath(), {"xllInstall", alpha}));
    ChildProcess second(ToolPath(), CommandLine(ToolPath(), {"xllInstall", beta}));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    const ProcessResult one = first.Finish(120000);
    const ProcessResult two = second.Finish(120000);
    EXPECT_EQ(one.output, "Success") << Describe(one);
    EXPECT_EQ(two.output, "Success") << Describe(two);
    EXPECT_EQ(one.exitCode, exitSuccess);
    EXPECT_EQ(two.exitCode, exitSuccess);
    for (const DWORD pid : StartedPids(ReadJournal())) {
        EXPECT_TRUE(WaitProcessExit(pid, 60000)) << "an instance never ended";
    }
    std::vector<std::string> both = {alpha, beta};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(NextStartLoads(), both);
}

// The turn of this account, held by the test as another run would hold it.
class HeldTurn final {
public:
    HeldTurn()
    {
        const std::wstring name = RunTurnName(ReadLiveUserSid());
        mutex.reset(CreateMutexW(nullptr, TRUE, name.c_str()));
    }
    ~HeldTurn()
    {
        if (mutex) {
            ReleaseMutex(mutex.get());
        }
    }
    bool Held() const { return mutex.valid(); }

private:
    UniqueHandle mutex;
};

TEST_F(KeptChange, TurnHeldByAnotherRunPastTheBusyLimitChangesNothing)
{
    const std::string path = AddIn("waiting.xll");
    HeldTurn turn;
    ASSERT_TRUE(turn.Held());
    ProcessResult run;
    RunLogFields fields;
    {
        const ScopedEnvironmentVariable busy(busyTimeout, "1");
        fields = LoggedRun({"xllInstall", path}, run);
    }
    EXPECT_EQ(run.output, AsPrinted(anotherRunLine));
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(fields["turn"], "timedOut");
    EXPECT_NE(fields["detail"].find("another run"), std::string::npos) << "the log says why";
    EXPECT_EQ(ReadJournal(), std::vector<std::string>()) << "the application was reached without the turn";
    EXPECT_EQ(NextStartLoads(), std::vector<std::string>());
}

// Takes the mutex and ends holding it.
DWORD WINAPI TakeAndEnd(void* mutex)
{
    return WaitForSingleObject(static_cast<HANDLE>(mutex), 10000);
}

// A run that was ended while it held the turn leaves it abandoned: the next
// run takes it and goes on.
TEST_F(KeptChange, AbandonedTurnIsTheNextRunsTurn)
{
    const std::string path = AddIn("abandoned.xll");
    const std::wstring name = RunTurnName(ReadLiveUserSid());
    // Kept open past the thread, so the mutex lives on abandoned.
    UniqueHandle kept(CreateMutexW(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(kept.valid());
    UniqueHandle thread(CreateThread(nullptr, 0, &TakeAndEnd, kept.get(), 0, nullptr));
    ASSERT_TRUE(thread.valid());
    ASSERT_EQ(WaitForSingleObject(thread.get(), 30000), WAIT_OBJECT_0);

    ProcessResult run;
    RunLogFields fields;
    {
        const ScopedEnvironmentVariable busy(busyTimeout, "5");
        fields = LoggedRun({"xllInstall", path}, run);
    }
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(fields["turn"], "abandoned");
    EXPECT_EQ(NextStartLoads(), std::vector<std::string>{path});
}

// Two instances of the user's, each with its own state folder and its own
// list in memory; the second is out of the running object table, so the
// first is the one the table gives.
class UserInstances : public KeptChange {
protected:
    void SetUp() override
    {
        KeptChange::SetUp();
        secondDir = ScratchDir("kept-change-second");
        std::ofstream(secondDir + "\\journal.txt", std::ios::binary | std::ios::trunc);
    }

    void TearDown() override
    {
        for (HANDLE* instance : {&first, &second}) {
            if (*instance != nullptr) {
                StopUserInstance(*instance);
                *instance = nullptr;
            }
        }
        KeptChange::TearDown();
    }

    void StartFirst(StandInState state)
    {
        state.readUserList = true;
        WriteState(state);
        first = StartUserInstance();
        ASSERT_NE(first, nullptr);
    }

    void StartSecond(StandInState state)
    {
        state.readUserList = true;
        state.outOfTable = true;
        WriteState(state, secondDir);
        second = StartUserInstance(secondDir, false);
        ASSERT_NE(second, nullptr);
    }

    // Closes both as the user would, in the order given.
    void CloseBoth(bool firstFirst)
    {
        HANDLE& a = firstFirst ? first : second;
        HANDLE& b = firstFirst ? second : first;
        EXPECT_TRUE(StopUserInstance(a)) << "an instance would not close";
        a = nullptr;
        EXPECT_TRUE(StopUserInstance(b)) << "an instance would not close";
        b = nullptr;
    }

    std::string secondDir;
    HANDLE first = nullptr;
    HANDLE second = nullptr;
};

struct TwoUsersCase {
    const char* label;
    const char* command;
    bool listedBefore;   // both instances start with the add-in installed
    bool firstFirst;     // the first instance closes first
    const char* output;
    DWORD exitCode;
    bool listedAfter;
};

void PrintTo(const TwoUsersCase& c, std::ostream* out)
{
    *out << c.label;
}

class TwoUserInstances : public UserInstances, public testing::WithParamInterface<TwoUsersCase> {};

// Whichever closes last writes its list: both must hold the change.
TEST_P(TwoUserInstances, BothHoldTheChangeWhicheverClosesLast)
{
    const TwoUsersCase& c = GetParam();
    const std::string path = AddIn("shared.xll");
    if (c.listedBefore) {
        ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"" + WideFromCodePage(path) + L"\""));
    }
    StandInState state;
    state.addIns.push_back({path, false});
    StartFirst(state);
    StartSecond(state);

    ProcessResult run;
    const RunLogFields fields = LoggedRun({c.command, path}, run);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(fields.at("reached"), "started");
    EXPECT_TRUE(HasLinePrefix(ReadJournal(secondDir), "WM_GETOBJECT OBJID_NATIVEOM")) << "the second was not reached";
    CloseBoth(c.firstFirst);
    const std::vector<std::string> loads = NextStartLoads();
    EXPECT_EQ(std::count(loads.begin(), loads.end(), path) == 1, c.listedAfter)
        << "the next start would load " << loads.size() << " add-ins";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoUserInstances,
    testing::Values(TwoUsersCase{"InstallFirstClosesFirst", "xllInstall", false, true, "Success", exitSuccess, true},
                    TwoUsersCase{"InstallSecondClosesFirst", "xllInstall", false, false, "Success", exitSuccess, true},
                    TwoUsersCase{"UninstallFirstClosesFirst", "xllUninstall", true, true, "Success", exitSuccess,
                                 false},
                    TwoUsersCase{"UninstallSecondClosesFirst", "xllUninstall", true, false, "Success", exitSuccess,
                                 false},
                    TwoUsersCase{"TestWhenBothHaveIt", "xllTest", true, true, "Success: add in IS installed",
                                 exitSuccess, true}),
    [](const testing::TestParamInfo<TwoUsersCase>& info) { return std::string(info.param.label); });

// One instance has the add-in, the other not: the next start depends on
// which closes last, so the answer is the one that makes a deployment
// install again.
TEST_F(UserInstances, TestWhenTheyDisagreeIsNotInstalled)
{
    const std::string path = AddIn("half.xll");
    ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"" + WideFromCodePage(path) + L"\""));
    StandInState state;
    state.addIns.push_back({path, false});
    StartFirst(state);
    ASSERT_TRUE(ClearAddInList());
    StartSecond(state);

    ProcessResult run;
    LoggedRun({"xllTest", path}, run);
    EXPECT_EQ(run.output, "Success: add in IS NOT installed");
    EXPECT_EQ(run.exitCode, exitFailed);
}

// The change fails in the second instance after it was made in the first:
// it is undone there, so neither keeps it.
TEST_F(UserInstances, ChangeFailingInTheSecondIsUndoneInTheFirst)
{
    const std::string path = AddIn("undone.xll");
    StandInState state;
    state.addIns.push_back({path, false});
    StartFirst(state);
    StandInState failing = state;
    failing.failures.push_back({"AddIns.Add", E_FAIL});
    failing.failures.push_back({"AddIn.Installed", E_FAIL});
    StartSecond(failing);

    ProcessResult run;
    const RunLogFields fields = LoggedRun({"xllInstall", path}, run);
    EXPECT_NE(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitFailed);
    const DWORD firstPid = GetProcessId(first);
    EXPECT_EQ(fields.count("undoneInstances") != 0 ? fields.at("undoneInstances") : "",
              "[" + std::to_string(firstPid) + "]");
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(CountLines(journal, "AddIn.Installed put true"), 1);
    EXPECT_EQ(CountLines(journal, "AddIn.Installed put false"), 1) << "not undone in the first";
    CloseBoth(true);
    EXPECT_EQ(NextStartLoads(), std::vector<std::string>());
}

// An upgrade that fails in the second instance after the first took it:
// the first is put back as it was, the old version installed, not left with
// neither.
TEST_F(UserInstances, UpgradeFailingInTheSecondPutsTheOldVersionBackInTheFirst)
{
    ASSERT_TRUE(CreateDirectoryA((dir + "\\1.0").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryA((dir + "\\2.0").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string oldPath = AddIn("1.0\\rates.xll");
    const std::string newPath = AddIn("2.0\\rates.xll");
    // Installed in both: a user's instance loads what the list names.
    ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"" + WideFromCodePage(oldPath) + L"\""));
    StandInState state;
    state.addIns.push_back({oldPath, false});
    StartFirst(state);
    StandInState failing = state;
    failing.failures.push_back({"AddIns.Add", E_FAIL});
    StartSecond(failing);

    ProcessResult run;
    const RunLogFields fields = LoggedRun({"xllInstall", newPath}, run);
    EXPECT_NE(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(fields.count("undoneInstances") != 0 ? fields.at("undoneInstances") : "",
              "[" + std::to_string(GetProcessId(first)) + "]");
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(CountLines(journal, "AddIn.Installed put false"), 2) << "1.0 for the upgrade, 2.0 for the undo";
    EXPECT_EQ(CountLines(journal, "AddIn.Installed put true"), 2) << "2.0 for the upgrade, 1.0 for the undo";
    CloseBoth(false);  // the first closes last: its list decides
    EXPECT_EQ(NextStartLoads(), std::vector<std::string>{oldPath});
}

// The user opens Excel while the run's own instance closes: that Excel read
// the old list at its start and would write it back when it closes.
TEST_F(UserInstances, AUsersInstanceOpenedDuringTheRunGetsTheChangeToo)
{
    const std::string path = AddIn("meanwhile.xll");
    StandInState started;
    started.readUserList = true;
    started.closingMs = 4000;
    WriteState(started);

    ChildProcess tool(ToolPath(), CommandLine(ToolPath(), {"xllInstall", path}));
    ASSERT_TRUE(tool.Started());
    bool quitAsked = false;
    for (int i = 0; i < 1200 && !quitAsked; ++i) {
        quitAsked = CountLines(ReadJournal(), "Application.Quit method") == 1;
        if (!quitAsked) {
            tool.Wait(50);
        }
    }
    ASSERT_TRUE(quitAsked) << "the tool never asked its instance to quit";
    StartSecond(StandInState());
    ASSERT_TRUE(HasLinePrefix(ReadJournal(), "closing")) << "the started instance closed before the user's started";

    const ProcessResult run = tool.Finish(120000);
    EXPECT_EQ(run.output, "Success") << Describe(run);
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(CountLines(ReadJournal(secondDir), "AddIn.Installed put true"), 1)
        << "the user's instance did not get the change";
    EXPECT_TRUE(StopUserInstance(second));
    second = nullptr;
    EXPECT_EQ(NextStartLoads(), std::vector<std::string>{path});
}

}  // namespace
}  // namespace addin::test
