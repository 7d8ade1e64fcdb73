// The run log of the add-in commands against the stand-in application: how
// the application was reached, the busy refusals sent again, and the line
// the watchdog writes when it ends a run that hangs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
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

class AddInRunLog : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        addInPath = ScratchDir("runlog-addin") + "\\logged.xll";
        WriteAddIn(addInPath);
        logPath = ScratchDir("runlog-addin") + "\\run.log";
        DeleteFileA(logPath.c_str());
    }

    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
        }
        StandInTest::TearDown();
    }

    // Runs the tool with the log set; the one line it must have written.
    RunLogFields LoggedRun(const std::vector<std::string>& arguments, ProcessResult& run)
    {
        const ScopedEnvironmentVariable setting("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool(arguments);
        EXPECT_EQ(run.errorOutput, "");
        const std::vector<std::string> lines = ReadRunLogLines(logPath);
        EXPECT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
        if (lines.empty()) {
            return RunLogFields();
        }
        const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
        EXPECT_TRUE(fields.has_value()) << lines[0];
        return fields.value_or(RunLogFields());
    }

    std::string addInPath;
    std::string logPath;
    HANDLE user = nullptr;  // the user's instance while it runs
};

TEST_F(AddInRunLog, StartedBusyApplicationShowsItsResends)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", nullptr);
    StandInState state;
    state.busyMs = 2500;
    WriteState(state);

    ProcessResult run;
    RunLogFields fields = LoggedRun({"xllInstall", addInPath}, run);
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(fields["reached"], "started");
    EXPECT_GE(std::stol(fields["busyRetries"]), 1) << "the busy time was over before the tool called";
    EXPECT_EQ(fields["result"], "Success");
    EXPECT_EQ(fields["exitCode"], "0");
    const std::vector<std::string> ended = FinalJournal();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back(), "exit held=0 reason=quit");
}

TEST_F(AddInRunLog, RunningApplicationIsReachedThroughTheRunningObjectTable)
{
    WriteState(StandInState());
    user = StartUserInstance();
    ASSERT_NE(user, nullptr);

    ProcessResult run;
    RunLogFields fields = LoggedRun({"xllTest", addInPath}, run);
    EXPECT_EQ(run.output, "Success: add in IS NOT installed");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(fields["reached"], "runningObjectTable");
    EXPECT_EQ(fields["busyRetries"], "0");
    EXPECT_EQ(fields["result"], "Success: add in IS NOT installed");
    EXPECT_EQ(fields["exitCode"], "-2");
}

TEST_F(AddInRunLog, HungApplicationEndedByTheLimitIsLogged)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_CALL_TIMEOUT", "2");
    StandInState state;
    state.delays.push_back({"AddIns.Count", 8000});
    WriteState(state);
    user = StartUserInstance();
    ASSERT_NE(user, nullptr);

    ProcessResult run;
    RunLogFields fields = LoggedRun({"xllInstall", addInPath}, run);
    const std::string timedOut = "Error: " + ErrorText(RPC_E_TIMEOUT);
    EXPECT_EQ(run.output, timedOut + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(fields["reached"], "runningObjectTable");
    EXPECT_EQ(fields["result"], timedOut + "\n");
    EXPECT_EQ(fields["exitCode"], "-2");
    const long durationMs = std::stol(fields["durationMs"]);
    EXPECT_GE(durationMs, 1900);
    EXPECT_LT(durationMs, 8000) << "the log waited for the hung call";
}

// xllTest's line comes before the Quit and stays in the log when the Quit
// hangs; an install's comes only once the instance has closed, so the
// limit's line is logged. Either way the log says the Quit did not return.
// The limit bounds the whole run, the start of a new instance included, and
// on a loaded machine that start alone can take seconds: the limit leaves it
// room, and the Quit outlasts the limit by as much again.
struct QuitHangingCase {
    const char* label;
    const char* command;
    bool installedBefore;
    const char* output;  // null: the time-out line
    const char* exitCode;
};

void PrintTo(const QuitHangingCase& c, std::ostream* out)
{
    *out << c.label;
}

class QuitHanging : public AddInRunLog, public testing::WithParamInterface<QuitHangingCase> {};

TEST_P(QuitHanging, KeepsTheLinePrintedInTheLog)
{
    const QuitHangingCase& c = GetParam();
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_CALL_TIMEOUT", "8");
    StandInState state;
    state.addIns.push_back({addInPath, c.installedBefore});
    state.delays.push_back({"Application.Quit", 16000});
    WriteState(state);

    ProcessResult run;
    RunLogFields fields = LoggedRun({c.command, addInPath}, run);
    const std::string timedOut = "Error: " + ErrorText(RPC_E_TIMEOUT);
    EXPECT_EQ(run.output, c.output != nullptr ? std::string(c.output) : timedOut + "\r\n");
    EXPECT_EQ(run.exitCode, std::string(c.exitCode) == "0" ? exitSuccess : exitFailed);
    EXPECT_EQ(fields["reached"], "started");
    EXPECT_EQ(fields["result"], c.output != nullptr ? std::string(c.output) : timedOut + "\n");
    EXPECT_EQ(fields["exitCode"], c.exitCode);
    // The instance may not write its add-in list: the log says so.
    EXPECT_EQ(fields["quitFailed"], "true");
    // Ended by the limit, not by the Quit's return.
    const long durationMs = std::stol(fields["durationMs"]);
    EXPECT_GE(durationMs, 7900);
    EXPECT_LT(durationMs, 16000) << "the log waited for the Quit";
    // It ends by itself once its slow Quit is over.
    const std::vector<std::string> journal = FinalJournal();
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, QuitHanging,
    testing::Values(QuitHangingCase{"Test", "xllTest", true, "Success: add in IS installed", "0"},
                    QuitHangingCase{"Install", "xllInstall", false, nullptr, "-2"}),
    [](const testing::TestParamInfo<QuitHangingCase>& info) { return std::string(info.param.label); });

struct LoggedRunCase {
    const char* label;
    const char* command;
    bool userOutOfTable;  // a user's instance runs, out of the running object table
    bool installedBefore;
    const char* output;
    DWORD exitCode;
    const char* loggedExitCode;
    const char* reached;
    const char* failing = nullptr;  // a member of the application that fails with failure
    HRESULT failure = S_OK;         // the run then prints its text, not output
};

void PrintTo(const LoggedRunCase& c, std::ostream* out)
{
    *out << c.label;
}

class CommandRunLog : public AddInRunLog, public testing::WithParamInterface<LoggedRunCase> {};

// Each command kind and each way of reaching the application shows in the
// line as the run ended.
TEST_P(CommandRunLog, RecordsHowItReachedTheApplicationAndItsResult)
{
    const LoggedRunCase& c = GetParam();
    StandInState state;
    state.outOfTable = c.userOutOfTable;
    state.addIns.push_back({addInPath, c.installedBefore});
    if (c.failing != nullptr) {
        state.failures.push_back({c.failing, c.failure});
    }
    WriteState(state);
    if (c.userOutOfTable) {
        user = StartUserInstance();
        ASSERT_NE(user, nullptr);
    }

    ProcessResult run;
    RunLogFields fields = LoggedRun({c.command, addInPath}, run);
    const std::string failed = c.failing != nullptr ? "Error: " + ErrorText(c.failure) : std::string();
    EXPECT_EQ(run.output, c.failing != nullptr ? failed + "\r\n" : std::string(c.output));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(fields["reached"], c.reached);
    EXPECT_EQ(fields["busyRetries"], "0");
    EXPECT_EQ(fields["result"], c.failing != nullptr ? failed + "\n" : std::string(c.output));
    EXPECT_EQ(fields["exitCode"], c.loggedExitCode);
    EXPECT_LT(std::stol(fields["durationMs"]), 30000);
    if (c.userOutOfTable) {
        EXPECT_TRUE(StopUserInstance(user)) << "the user's instance would not close";
        user = nullptr;
    }
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), c.userOutOfTable ? "exit held=0 reason=close" : "exit held=0 reason=quit");
    const bool uninstalls = std::string(c.command) == "xllUninstall";
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "AddIn.Installed put false"), uninstalls ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandRunLog,
    testing::Values(
        LoggedRunCase{"UninstallThroughTheWindow", "xllUninstall", true, true, "Success", exitSuccess, "0", "window"},
        LoggedRunCase{"TestThroughTheWindow", "xllTest", true, true, "Success: add in IS installed", exitSuccess,
                      "0", "window"},
        LoggedRunCase{"UninstallInAStartedApplication", "xllUninstall", false, true, "Success", exitSuccess, "0",
                      "started"},
        LoggedRunCase{"TestNotInstalledInAStartedApplication", "xllTest", false, false,
                      "Success: add in IS NOT installed", exitFailed, "-2", "started"},
        // Started, then its new workbook fails: the instance was reached all the same.
        LoggedRunCase{"WorkbookAddFailsInAStartedApplication", "xllTest", false, true, nullptr, exitFailed, "-2",
                      "started", "Workbooks.Add", E_FAIL}),
    [](const testing::TestParamInfo<LoggedRunCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
