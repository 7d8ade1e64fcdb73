// How the add-in commands reach a user's own instance: through the running
// object table, else through its visible window, and never by starting a
// second instance beside a visible one.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "automation/ExcelApp.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"
#include "support/WindowFixture.h"
#include "windows/ProcessSource.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const char unreachableLine[]
    = "Error: Excel is open but cannot be reached; run this as the same user and elevation as Excel, or close Excel\r\n";
const char notRespondingLine[]
    = "Error: Excel is open but not responding; wait until it responds or close it, then run this again\r\n";
const char windowAsked[] = "WM_GETOBJECT OBJID_NATIVEOM";
const char windowApplication[] = "Window.Application get";

class UserInstance : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        addInPath = ScratchDir("user-instance") + "\\user.xll";
        WriteAddIn(addInPath);
    }

    void TearDown() override
    {
        if (user != nullptr) {
            StopUserInstance(user);
        }
        if (other != nullptr) {
            StopUserInstance(other);
        }
        StandInTest::TearDown();
    }

    void StartUser(const StandInState& state)
    {
        WriteState(state);
        user = StartUserInstance();
        ASSERT_NE(user, nullptr);
    }

    // The user's instance is still there after the tool's run; then it is
    // closed as a user would, and its journal read.
    std::vector<std::string> JournalAfterUserCloses()
    {
        EXPECT_EQ(WaitForSingleObject(user, 300), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
        EXPECT_TRUE(StopUserInstance(user)) << "the user's instance would not close";
        user = nullptr;
        return FinalJournal();
    }

    // Reached through the window: asked once, the Window object gave the
    // application, no workbook added, never quit, nothing started, nothing held.
    static void ExpectReachedByWindow(const std::vector<std::string>& withRefusals)
    {
        std::vector<std::string> journal;
        for (const std::string& line : withRefusals) {
            if (line.rfind("reject ", 0) != 0) {
                journal.push_back(line);
            }
        }
        ASSERT_GE(journal.size(), 4u);
        EXPECT_EQ(journal[0], "start mode=user");
        EXPECT_EQ(journal[1], windowAsked);
        EXPECT_EQ(journal[2], windowApplication);
        EXPECT_EQ(CountLines(journal, windowAsked), 1);
        EXPECT_EQ(CountLines(journal, windowApplication), 1);
        EXPECT_FALSE(HasLinePrefix(journal, "Workbooks")) << "a workbook was added to the user's instance";
        EXPECT_FALSE(HasLinePrefix(journal, "Application.Workbooks"));
        EXPECT_EQ(CountLines(journal, "Application.Quit method"), 0) << "the user's instance was asked to quit";
        EXPECT_EQ(CountLines(journal, "start mode=com"), 0) << "a second instance was started";
        EXPECT_EQ(journal.back(), "exit held=0 reason=close");
    }

    // Runs the tool with the run log set; how the one line it wrote says
    // the application was reached.
    std::string RunLogged(const std::vector<std::string>& arguments, ProcessResult& run)
    {
        const std::string logPath = ScratchDir("user-instance") + "\\run.log";
        DeleteFileA(logPath.c_str());
        const ScopedEnvironmentVariable setting("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool(arguments);
        const std::vector<std::string> lines = ReadRunLogLines(logPath);
        EXPECT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
        const std::optional<RunLogFields> fields = lines.empty() ? std::nullopt : ParseRunLogLine(lines[0]);
        return fields && fields->count("reached") != 0 ? fields->at("reached") : std::string("(no log line)");
    }

    // A second instance, beside the user's, with its state and journal in a
    // folder of its own.
    HANDLE StartOther(const std::string& folder, const StandInState& state, bool hidden)
    {
        otherDir = ScratchDir(folder);
        std::ofstream(otherDir + "\\journal.txt", std::ios::binary | std::ios::trunc);
        WriteState(state, otherDir);
        other = StartUserInstance(otherDir, hidden);
        return other;
    }

    // The other instance's journal once it has been closed, process id left out.
    std::vector<std::string> OtherJournalAfterItCloses()
    {
        EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the other instance ended";
        EXPECT_TRUE(StopUserInstance(other)) << "the other instance would not close";
        other = nullptr;
        std::vector<std::string> journal = ReadJournal(otherDir);
        for (std::string& line : journal) {
            if (line.rfind("start ", 0) == 0) {
                line = line.substr(0, line.find(" pid="));
            }
        }
        return journal;
    }

    std::string addInPath;
    HANDLE user = nullptr;  // the user's instance while it runs
    std::string otherDir;     // the other instance's state folder
    HANDLE other = nullptr;   // the other instance while it runs
};

TEST_F(UserInstance, OutOfTheTableIsReachedByItsWindow)
{
    StandInState state;
    state.outOfTable = true;
    state.addIns.push_back({addInPath, true});
    StartUser(state);

    const ProcessResult run = RunTool({"xllTest", addInPath});
    EXPECT_EQ(run.output, "Success: add in IS installed");
    EXPECT_EQ(run.exitCode, exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = JournalAfterUserCloses();
    ExpectReachedByWindow(journal);
    EXPECT_EQ(journal[3], "Application.AddIns get");
}

TEST_F(UserInstance, InTheTableIsReachedByTheTableWithoutAWindowCall)
{
    StandInState state;
    state.addIns.push_back({addInPath, true});
    StartUser(state);

    const ProcessResult run = RunTool({"xllTest", addInPath});
    EXPECT_EQ(run.output, "Success: add in IS installed");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAfterUserCloses();
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal[0], "start mode=user");
    EXPECT_EQ(journal[1], "Application.Hwnd get");
    EXPECT_EQ(journal[2], "Application.AddIns get");
    EXPECT_FALSE(HasLinePrefix(journal, "WM_GETOBJECT")) << "the window was asked although the table had the instance";
    EXPECT_FALSE(HasLinePrefix(journal, "Window."));
    EXPECT_EQ(journal.back(), "exit held=0 reason=close");
}

TEST_F(UserInstance, InstallTestUninstallThroughTheWindowChangeTheUsersInstance)
{
    StandInState state;
    state.outOfTable = true;
    StartUser(state);

    struct Step {
        std::vector<std::string> arguments;
        const char* output;
        DWORD exitCode;
        bool installedAfter;
    };
    const Step steps[] = {
        {{"xllInstall", addInPath}, "Success", exitSuccess, true},
        {{"xllTest", "USER.XLL"}, "Success: add in IS installed", exitSuccess, true},
        {{"xllUninstall", addInPath}, "Success", exitSuccess, false},
        {{"xllTest", addInPath}, "Success: add in IS NOT installed", exitFailed, false},
    };
    for (const Step& step : steps) {
        const ProcessResult run = RunTool(step.arguments);
        EXPECT_EQ(run.output, step.output) << step.arguments[0];
        EXPECT_EQ(run.exitCode, step.exitCode) << step.arguments[0];
        EXPECT_EQ(run.errorOutput, "") << step.arguments[0];
        // The user's instance writes its list as it changes.
        const StandInState seen = ReadState();
        ASSERT_EQ(seen.addIns.size(), 1u) << step.arguments[0];
        EXPECT_EQ(seen.addIns[0].installed, step.installedAfter) << step.arguments[0];
    }
    const std::vector<std::string> journal = JournalAfterUserCloses();
    EXPECT_EQ(CountLines(journal, windowAsked), 4);
    EXPECT_EQ(CountLines(journal, windowApplication), 4);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + addInPath + "\" true"), 1);
    EXPECT_EQ(CountLines(journal, "AddIn.Installed put true"), 1);
    EXPECT_EQ(CountLines(journal, "AddIn.Installed put false"), 1);
    EXPECT_FALSE(HasLinePrefix(journal, "Workbooks"));
    EXPECT_FALSE(HasLinePrefix(journal, "Application.Workbooks"));
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 0);
    EXPECT_EQ(CountLines(journal, "start mode=com"), 0);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "exit held=0 reason=close");
}

struct ReachedCase {
    const char* label;
    bool userRunning;
    bool outOfTable;
    Reached reached;
};

void PrintTo(const ReachedCase& c, std::ostream* out)
{
    *out << c.label;
}

class ConnectReaches : public UserInstance, public testing::WithParamInterface<ReachedCase> {};

TEST_P(ConnectReaches, AndTellsHow)
{
    StandInState state;
    state.outOfTable = GetParam().outOfTable;
    if (GetParam().userRunning) {
        StartUser(state);
    } else {
        WriteState(state);
    }
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ExcelApp excel;
        EXPECT_EQ(excel.HowReached(), Reached::None);
        ASSERT_TRUE(excel.Connect());
        EXPECT_EQ(excel.HowReached(), GetParam().reached);
        EXPECT_EQ(excel.QuitOnRelease(), GetParam().reached == Reached::Started);
    }
    CoUninitialize();
    if (GetParam().userRunning) {
        const std::vector<std::string> journal = JournalAfterUserCloses();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), "exit held=0 reason=close");
    } else {
        const std::vector<std::string> ended = FinalJournal();
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back(), "exit held=0 reason=quit");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectReaches,
                         testing::Values(ReachedCase{"Table", true, false, Reached::RunningObjectTable},
                                         ReachedCase{"Window", true, true, Reached::Window},
                                         ReachedCase{"Start", false, false, Reached::Started}),
                         [](const testing::TestParamInfo<ReachedCase>& info) { return std::string(info.param.label); });

TEST_F(UserInstance, ConnectRaisesUnreachableAndStartsNothing)
{
    StandInState state;
    state.outOfTable = true;
    state.refuseGetObject = true;
    StartUser(state);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ExcelApp excel;
        EXPECT_THROW(excel.Connect(), ApplicationUnreachable);
        EXPECT_EQ(excel.HowReached(), Reached::None);
        EXPECT_FALSE(excel.QuitOnRelease());
    }
    CoUninitialize();
    EXPECT_EQ(JournalAfterUserCloses(),
              (std::vector<std::string>{"start mode=user", "WM_GETOBJECT OBJID_NATIVEOM refused", "exit held=0 reason=close"}));
}

struct UnreachableCase {
    const char* label;
    bool refuseGetObject;
    bool noWorkbookWindow;
    const char* asked;  // the journal line of the window's answer; null when never asked
};

void PrintTo(const UnreachableCase& c, std::ostream* out)
{
    *out << c.label;
}

class UnreachableUserInstance : public UserInstance, public testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableUserInstance, GivesTheErrorLineAndStartsNothing)
{
    StandInState state;
    state.outOfTable = true;
    state.refuseGetObject = GetParam().refuseGetObject;
    state.noWorkbookWindow = GetParam().noWorkbookWindow;
    StartUser(state);

    for (const char* command : {"xllInstall", "xllUninstall", "xllTest"}) {
        const ProcessResult run = RunTool({command, addInPath});
        EXPECT_EQ(run.output, unreachableLine) << command;
        EXPECT_EQ(run.exitCode, exitFailed) << command;
        EXPECT_EQ(run.errorOutput, "") << command;
    }
    std::vector<std::string> expected = {"start mode=user"};
    if (GetParam().asked != nullptr) {
        expected.insert(expected.end(), 3, GetParam().asked);
    }
    expected.push_back("exit held=0 reason=close");
    EXPECT_EQ(JournalAfterUserCloses(), expected) << "something was started or called";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, UnreachableUserInstance,
    testing::Values(UnreachableCase{"RefusesTheObjectModel", true, false, "WM_GETOBJECT OBJID_NATIVEOM refused"},
                    UnreachableCase{"NoWorkbookWindow", false, true, nullptr}),
    [](const testing::TestParamInfo<UnreachableCase>& info) { return std::string(info.param.label); });

// A main window of the application's class made by the test itself.
class OwnMainWindow {
public:
    explicit OwnMainWindow(bool visible)
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "XLMAIN";
        RegisterClassA(&windowClass);
        window = CreateWindowExA(0, "XLMAIN", "automation instance", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                 0, 0, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    }
    OwnMainWindow(const OwnMainWindow&) = delete;
    OwnMainWindow& operator=(const OwnMainWindow&) = delete;
    ~OwnMainWindow()
    {
        if (window != nullptr) {
            DestroyWindow(window);
        }
    }
    HWND window = nullptr;
};

TEST_F(UserInstance, HiddenMainWindowAloneStillLeadsToAStart)
{
    const OwnMainWindow hidden(false);
    ASSERT_NE(hidden.window, nullptr);
    ASSERT_FALSE(IsWindowVisible(hidden.window));

    const ProcessResult run = RunTool({"xllTest", addInPath});
    EXPECT_EQ(run.output, "Success: add in IS NOT installed");
    EXPECT_EQ(run.exitCode, exitFailed);
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "start mode=com");
    EXPECT_EQ(journal[1], "Application.Hwnd get");
    EXPECT_EQ(journal[2], "Application.Workbooks get");
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}

TEST_F(UserInstance, VisibleMainWindowWithoutAWorkbookWindowGivesTheErrorLine)
{
    const OwnMainWindow visible(true);
    ASSERT_NE(visible.window, nullptr);
    ASSERT_TRUE(IsWindowVisible(visible.window));

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, unreachableLine);
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_TRUE(ReadJournal().empty()) << "an instance was started beside a visible one";
}

TEST_F(UserInstance, BusyDuringTheWindowPathIsWaitedFor)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", nullptr);
    StandInState state;
    state.outOfTable = true;
    state.busyMs = 2500;
    StartUser(state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAfterUserCloses();
    EXPECT_GE(CountLines(journal, "reject IDispatch.GetIDsOfNames") + CountLines(journal, "reject IDispatch.Invoke"), 2)
        << "the busy time was over before the tool called";
    ExpectReachedByWindow(journal);
    EXPECT_TRUE(ReadState().addIns.at(0).installed);
}

// Busy in every way COM lets an application be: reference counting and
// interface queries are refused as well as member calls. The lookups in the
// table and through the window are sent again like every other call.
struct BusyEverythingCase {
    const char* label;
    bool outOfTable;
};

void PrintTo(const BusyEverythingCase& c, std::ostream* out)
{
    *out << c.label;
}

class BusyInEveryWay : public UserInstance, public testing::WithParamInterface<BusyEverythingCase> {
protected:
    void StartBusyUser()
    {
        StandInState state;
        state.outOfTable = GetParam().outOfTable;
        state.busyEverything = true;
        state.busyMs = 2500;
        StartUser(state);
    }

    static int Refusals(const std::vector<std::string>& journal)
    {
        int count = 0;
        for (const std::string& line : journal) {
            count += line.rfind("reject ", 0) == 0 ? 1 : 0;
        }
        return count;
    }
};

TEST_P(BusyInEveryWay, IsWaitedForAndTheUsersInstanceChanged)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", nullptr);
    StartBusyUser();

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAfterUserCloses();
    EXPECT_GE(Refusals(journal), 2) << "the busy time was over before the tool called";
    if (GetParam().outOfTable) {
        ExpectReachedByWindow(journal);
    } else {
        EXPECT_FALSE(HasLinePrefix(journal, "WM_GETOBJECT"));
        EXPECT_EQ(CountLines(journal, "start mode=com"), 0) << "a second instance was started";
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), "exit held=0 reason=close");
    }
    EXPECT_TRUE(ReadState().addIns.at(0).installed);
}

TEST_P(BusyInEveryWay, WithoutWaitingEndsWithAnErrorAndStartsNothing)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", "0");
    StartBusyUser();

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    // The refusal is the run's reason, through the table or the window alike.
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_CALL_REJECTED) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    const std::vector<std::string> journal = JournalAfterUserCloses();
    EXPECT_GE(Refusals(journal), 1);
    EXPECT_EQ(CountLines(journal, "start mode=com"), 0) << "a second instance was started";
    EXPECT_FALSE(HasLinePrefix(journal, "Application.")) << "a member call went through";
    EXPECT_FALSE(HasLinePrefix(journal, "AddIns."));
    // A reference whose release the busy instance refused stays counted
    // there, so its held count is not checked.
}

INSTANTIATE_TEST_SUITE_P(Instances, BusyInEveryWay,
                         testing::Values(BusyEverythingCase{"InTheTable", false}, BusyEverythingCase{"OutOfTheTable", true}),
                         [](const testing::TestParamInfo<BusyEverythingCase>& info) {
                             return std::string(info.param.label);
                         });

// --- A hidden instance in the table -------------------------------------------

// Left behind by a script, or by a run that ended at its limit, it may be the
// one the table lists while the user's own instance is not listed yet.
TEST_F(UserInstance, HiddenInTheTableBesideAVisibleOneOutOfItLeavesTheChangeToTheVisibleOne)
{
    ASSERT_NE(StartOther("hidden-instance", StandInState(), true), nullptr);
    StandInState state;
    state.outOfTable = true;
    StartUser(state);

    ProcessResult run;
    EXPECT_EQ(RunLogged({"xllInstall", addInPath}, run), "window");
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAfterUserCloses();
    ExpectReachedByWindow(journal);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + addInPath + "\" true"), 1);
    ASSERT_EQ(ReadState().addIns.size(), 1u);
    EXPECT_TRUE(ReadState().addIns[0].installed);
    // Asked for its window, then let go: no change, no reference kept.
    EXPECT_EQ(OtherJournalAfterItCloses(),
              (std::vector<std::string>{"start mode=hidden", "Application.Hwnd get", "exit held=0 reason=close"}));
}

// With no main window showing there is no one else to reach: it is used, as
// any instance in the table is, and left running. Its own main window is
// hidden, so neither the probe nor the window path takes it for a user's.
TEST_F(UserInstance, HiddenInTheTableWithNoWindowShowingIsUsedAsBefore)
{
    StandInState state;
    state.addIns.push_back({addInPath, true});
    ASSERT_NE(StartOther("hidden-instance", state, true), nullptr);

    ProcessResult run;
    EXPECT_EQ(RunLogged({"xllTest", addInPath}, run), "runningObjectTable");
    EXPECT_EQ(run.output, "Success: add in IS installed");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = OtherJournalAfterItCloses();
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal[0], "start mode=hidden");
    EXPECT_EQ(journal[1], "Application.Hwnd get");
    EXPECT_EQ(journal[2], "Application.AddIns get");
    EXPECT_FALSE(HasLinePrefix(journal, "WM_GETOBJECT"));
    EXPECT_FALSE(HasLinePrefix(journal, "Workbooks"));
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 0);
    EXPECT_EQ(journal.back(), "exit held=0 reason=close");
    EXPECT_TRUE(ReadJournal().empty()) << "an instance was started";
}

// An instance that cannot name its window beside a user's visible one is
// let go after that one read, and the visible one is reached by its window:
// here the two are one instance.
TEST_F(UserInstance, InTheTableWithAFailingHwndReadIsReachedByItsWindow)
{
    StandInState state;
    state.failures.push_back({"Application.Hwnd", E_FAIL});
    StartUser(state);

    ProcessResult run;
    EXPECT_EQ(RunLogged({"xllInstall", addInPath}, run), "window");
    EXPECT_EQ(run.output, "Success");
    EXPECT_EQ(run.exitCode, exitSuccess);
    const std::vector<std::string> journal = JournalAfterUserCloses();
    EXPECT_EQ(CountLines(journal, "Application.Hwnd get"), 1);
    EXPECT_EQ(CountLines(journal, "Application.Visible get"), 0);
    EXPECT_EQ(CountLines(journal, windowAsked), 1);
    EXPECT_EQ(CountLines(journal, "AddIns.Add method \"" + addInPath + "\" true"), 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "exit held=0 reason=close");
}

// --- The window path's busy answer ----------------------------------------------

// Refused as busy through every window until the limit: waiting is the
// advice, as when the table's instance refuses.
TEST_F(UserInstance, BusyThroughTheWindowPastTheLimitGivesTheBusyLine)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", "1");
    StandInState state;
    state.outOfTable = true;
    state.busyMs = 30000;
    StartUser(state);

    const ProcessResult run = RunTool({"xllInstall", addInPath});
    EXPECT_EQ(run.output, "Error: " + ErrorText(RPC_E_CALL_REJECTED) + "\r\n");
    EXPECT_EQ(run.exitCode, exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    const std::vector<std::string> journal = ReadJournal();
    EXPECT_EQ(CountLines(journal, windowAsked), 1);
    EXPECT_GE(CountLines(journal, "reject IDispatch.GetIDsOfNames") + CountLines(journal, "reject IDispatch.Invoke"),
              2);
    EXPECT_FALSE(HasLinePrefix(journal, "Window.")) << "a refused call was carried out";
    EXPECT_FALSE(HasLinePrefix(journal, "Application."));
    EXPECT_EQ(CountLines(journal, "start mode=com"), 0) << "a second instance was started";
}

// --- Windows of another account ------------------------------------------------

// The account of one process, the "other" instance's, reads as another's.
class ForeignAccountSource final : public ProcessSource {
public:
    Account AccountOf(DWORD processId) override
    {
        return processId == foreignProcessId ? Account::Other : ProcessSource::AccountOf(processId);
    }
    DWORD foreignProcessId = 0;
};

class OtherAccountWindow : public UserInstance {
protected:
    void SetUp() override
    {
        UserInstance::SetUp();
        replaced = SetProcessSource(&source);
    }
    void TearDown() override
    {
        SetProcessSource(replaced);
        UserInstance::TearDown();
    }
    ForeignAccountSource source;
    DWORD& foreignProcessId = source.foreignProcessId;
    ProcessSource* replaced = nullptr;
};

TEST_F(OtherAccountWindow, AloneIsNotTriedAndGivesUnreachable)
{
    StandInState state;
    state.outOfTable = true;
    StartUser(state);
    foreignProcessId = GetProcessId(user);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ExcelApp excel;
        EXPECT_THROW(excel.Connect(), ApplicationUnreachable);
        EXPECT_FALSE(excel.QuitOnRelease());
    }
    CoUninitialize();
    EXPECT_EQ(JournalAfterUserCloses(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}))
        << "another account's window was asked, or an instance started";
}

// The other account's window is the newer one, so the walk meets it first.
TEST_F(OtherAccountWindow, IsSkippedForOneOfThisAccount)
{
    StandInState state;
    state.outOfTable = true;
    StartUser(state);
    ASSERT_NE(StartOther("other-account", state, false), nullptr);
    foreignProcessId = GetProcessId(other);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ExcelApp excel;
        ASSERT_TRUE(excel.Connect());
        EXPECT_EQ(excel.HowReached(), Reached::Window);
    }
    CoUninitialize();
    EXPECT_EQ(OtherJournalAfterItCloses(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}));
    const std::vector<std::string> journal = JournalAfterUserCloses();
    ExpectReachedByWindow(journal);
}

// --- Windows that do not answer -------------------------------------------------

enum class TableInstance { None, Visible, Hidden };

struct HungWindowCase {
    const char* label;
    const char* window;          // as window-fixture takes it
    TableInstance inTable;       // a stand-in in the table beside it
    bool resume;                 // a stalled window reads its messages again during the run
    const char* line;            // the output; null: "Success"
    DWORD withinMs;              // the run's end, from its start
    const char* reached;         // the log's reached field
};

void PrintTo(const HungWindowCase& c, std::ostream* out)
{
    *out << c.label;
}

class HungWindow : public UserInstance, public testing::WithParamInterface<HungWindowCase> {};

TEST_P(HungWindow, IsNamedQuicklyAndNothingIsStarted)
{
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", "3");
    const HungWindowCase& c = GetParam();
    if (c.inTable != TableInstance::None) {
        StandInState state;
        state.addIns.push_back({addInPath, true});
        if (c.inTable == TableInstance::Visible) {
            StartUser(state);
        } else {
            ASSERT_NE(StartOther("hidden-instance", state, true), nullptr);
        }
    }
    WindowFixture fixture({c.window});
    ASSERT_EQ(fixture.Failure(), "");

    const std::string logPath = ScratchDir("user-instance") + "\\run.log";
    DeleteFileA(logPath.c_str());
    const ScopedEnvironmentVariable setting("ADDIN_TOOL_LOG", logPath.c_str());
    ChildProcess tool(ToolPath(), CommandLine(ToolPath(), {"xllTest", addInPath}));
    ASSERT_TRUE(tool.Started());
    if (c.resume) {
        // Into the second probe, whether the program took 0.1 s or 1 s to
        // start: the first one's 2 s are over, the limit is not.
        tool.Wait(3500);
        fixture.Resume();
    }
    const ProcessResult run = tool.Finish(c.withinMs);
    ASSERT_TRUE(run.finished) << "still running after " << c.withinMs << " ms";
    EXPECT_EQ(run.output, c.line != nullptr ? c.line : "Success: add in IS installed");
    EXPECT_EQ(run.exitCode, c.line != nullptr ? exitFailed : exitSuccess);
    EXPECT_EQ(run.errorOutput, "");
    ASSERT_TRUE(fixture.Running()) << "the fixture program ended (its X display went away?)";
    const std::vector<std::string> lines = ReadRunLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u);
    const std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->at("reached"), c.reached);

    switch (c.inTable) {
    case TableInstance::None:
        EXPECT_TRUE(ReadJournal().empty()) << "an instance was started";
        break;
    case TableInstance::Visible:
        // Reached by its window; the table was not asked (no Visible read).
        ExpectReachedByWindow(JournalAfterUserCloses());
        break;
    case TableInstance::Hidden:
        EXPECT_EQ(OtherJournalAfterItCloses(),
                  (std::vector<std::string>{"start mode=hidden", "exit held=0 reason=close"}))
            << "the table was asked";
        EXPECT_TRUE(ReadJournal().empty()) << "an instance was started";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, HungWindow,
    // Named within the limit, one probe's wait past it, and a start of the
    // program; the others have their calls to make as well.
    testing::Values(HungWindowCase{"HungAlone", "hung:XLMAIN", TableInstance::None, false, notRespondingLine, 6000,
                                   "none"},
                    // The answering one is reached, but the hung one would
                    // write its own list when it closes: no answer holds for
                    // the next start.
                    HungWindowCase{"HungBesideAnAnsweringOne", "hung:XLMAIN", TableInstance::Visible, false,
                                   notRespondingLine, 15000, "window"},
                    // Answering at last, it is tried: it has no workbook window.
                    HungWindowCase{"StalledThenResumed", "stalled:XLMAIN", TableInstance::None, true, unreachableLine,
                                   15000, "none"},
                    HungWindowCase{"HungWithAnInstanceInTheTable", "hung:XLMAIN", TableInstance::Hidden, false,
                                   notRespondingLine, 6000, "none"}),
    [](const testing::TestParamInfo<HungWindowCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
