// Which instance the add-in commands change, from one survey of the session:
// situations with the stand-in and the window fixture, each checking the
// line, the exit code, which instance's list changed, that nothing was
// started where none may be, and the time where it matters.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "automation/BusyRetry.h"
#include "automation/ExcelApp.h"
#include "commands/TestXllHandler.h"
#include "support/CapturedStdout.h"
#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"
#include "support/WindowFixture.h"
#include "windows/ProcessSource.h"
#include "windows/Text.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const char notRespondingLine[]
    = "Error: Excel is open but not responding; wait until it responds or close it, then run this again\r\n";
const char busyText[] = "(busy)";  // stands for the busy line, which comes from the system
const char automationWords[] = "/automation -Embedding";

// One situation's arrangement, kept by the running test.
class Situation : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        addInPath = ScratchDir("session-survey") + "\\survey.xll";
        WriteAddIn(addInPath);
    }
    void TearDown() override
    {
        fixture.reset();
        if (closing != nullptr) {
            WaitForSingleObject(closing, 10000);
            CloseHandle(closing);
        }
        if (user != nullptr) {
            StopUserInstance(user);
        }
        if (other != nullptr) {
            StopUserInstance(other);
        }
        StandInTest::TearDown();
    }

    // The user's visible instance, out of the table unless inTable.
    void User(StandInState state, bool inTable = false)
    {
        state.outOfTable = !inTable;
        WriteState(state);
        user = StartUserInstance();
        ASSERT_NE(user, nullptr);
    }
    // A hidden instance, with its own state folder.
    void Other(StandInState state, const std::string& extraArguments = "")
    {
        otherDir = ScratchDir("session-survey-other");
        std::ofstream(otherDir + "\\journal.txt", std::ios::binary | std::ios::trunc);
        WriteState(state, otherDir);
        other = StartUserInstance(otherDir, true, extraArguments);
        ASSERT_NE(other, nullptr);
    }
    void Windows(const std::vector<std::string>& arguments)
    {
        fixture = std::make_unique<WindowFixture>(arguments);
        ASSERT_EQ(fixture->Failure(), "");
    }

    std::string addInPath;
    HANDLE user = nullptr;
    HANDLE other = nullptr;
    std::string otherDir;
    std::unique_ptr<WindowFixture> fixture;
    HANDLE closing = nullptr;  // an instance that ends by itself
};

struct Row {
    const char* label;
    const char* busyLimit;  // ADDIN_TOOL_BUSY_TIMEOUT; null: the default (60 s)
    void (*arrange)(Situation& s, const std::string& addInPath);
    const char* line;       // null: "Success"; busyText: the busy line
    bool userChanged;       // the user's instance has the add-in installed
    bool started;           // an instance was started (and quit)
    bool otherAsked;        // the other (hidden) instance may have been called at all
    DWORD withinMs;         // the run's end, from its start
    void (*verify)(class SessionSurvey& s) = nullptr;  // more to check, after the run
};

void PrintTo(const Row& r, std::ostream* out)
{
    *out << r.label;
}

class SessionSurvey : public Situation, public testing::WithParamInterface<Row> {
public:
    // Friends of the arrangement functions below.
    void User(const StandInState& state, bool inTable = false) { Situation::User(state, inTable); }
    void Other(const StandInState& state, const std::string& extra = "") { Situation::Other(state, extra); }
    void Windows(const std::vector<std::string>& arguments) { Situation::Windows(arguments); }
    WindowFixture* Fixture() { return fixture.get(); }
    void Closing(const StandInState& state)
    {
        const std::string dir = ScratchDir("session-survey-closing");
        std::ofstream(dir + "\\journal.txt", std::ios::binary | std::ios::trunc);
        WriteState(state, dir);
        closing = StartUserInstance(dir, false);
        ASSERT_NE(closing, nullptr);
    }
};

TEST_P(SessionSurvey, ChangesOnlyTheUsersInstance)
{
    const Row& row = GetParam();
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", row.busyLimit);
    row.arrange(*this, addInPath);
    if (HasFatalFailure()) {
        return;
    }
    const bool hadUser = user != nullptr;
    const DWORD began = GetTickCount();
    const ProcessResult run = RunTool({"xllInstall", addInPath}, row.withinMs + 30000);
    const DWORD tookMs = GetTickCount() - began;
    ASSERT_TRUE(run.finished);
    const std::string line = row.line == nullptr ? "Success"
                             : row.line == busyText ? "Error: " + ErrorText(RPC_E_CALL_REJECTED) + "\r\n"
                                                    : row.line;
    EXPECT_EQ(run.output, line);
    EXPECT_EQ(run.exitCode, row.line == nullptr ? exitSuccess : exitFailed);
    EXPECT_EQ(run.errorOutput, "");
    EXPECT_LT(tookMs, row.withinMs) << "the run took " << tookMs << " ms";
    if (other != nullptr) {
        EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the other instance ended";
        StopUserInstance(other);
        other = nullptr;
        const std::vector<std::string> otherJournal = ReadJournal(otherDir);
        for (const std::string& entry : otherJournal) {
            EXPECT_EQ(entry.find("AddIns"), std::string::npos) << "the other instance was changed: " << entry;
        }
        if (!row.otherAsked) {
            EXPECT_FALSE(HasLinePrefix(otherJournal, "Application.")) << "the other instance was asked";
        }
    }
    if (hadUser) {
        EXPECT_EQ(WaitForSingleObject(user, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
        const StandInState seen = ReadState();
        EXPECT_EQ(!seen.addIns.empty() && seen.addIns[0].installed, row.userChanged);
    }
    const std::vector<std::string> journal = hadUser ? ReadJournal() : FinalJournal();
    int starts = 0;
    for (const std::string& entry : journal) {
        starts += entry.rfind("start mode=com", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(starts, row.started ? 1 : 0) << (row.started ? "nothing was started" : "an instance was started");
    if (row.verify != nullptr) {
        row.verify(*this);
    }
}

void BusyHiddenAutomationInTheTable(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    StandInState busy;
    busy.busyMs = 1000000;
    t.Other(busy);
    t.User(StandInState());
}

void HiddenInTheTableFailingItsReads(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    StandInState failing;
    failing.failures.push_back({"Application.Visible", E_FAIL});
    failing.failures.push_back({"Application.Hwnd", E_FAIL});
    t.Other(failing);
    t.User(StandInState());
}

void HungHiddenAlone(Situation& s, const std::string&)
{
    static_cast<SessionSurvey&>(s).Windows({"hiddenhung:XLMAIN"});
}

void HungHiddenBesideTheUsers(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    t.Windows({"hiddenhung:XLMAIN"});
    t.User(StandInState());
}

// 2.5 s busy against a 3 s limit: only when the probe's time is charged is
// the limit over before the busy time is.
void HungVisibleBesideABusyUser(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    t.Windows({"hung:XLMAIN"});
    StandInState busy;
    busy.busyMs = 2500;
    t.User(busy);
}

void UserStarting(Situation& s, const std::string&)
{
    StandInState starting;
    starting.showAfterMs = 3000;
    static_cast<SessionSurvey&>(s).User(starting);
}

void UserNeverShowing(Situation& s, const std::string&)
{
    StandInState starting;
    starting.showAfterMs = 600000;
    static_cast<SessionSurvey&>(s).User(starting);
}

void UserClosingUnshown(Situation& s, const std::string&)
{
    StandInState closing;
    closing.endAfterMs = 1500;
    closing.outOfTable = true;
    static_cast<SessionSurvey&>(s).Closing(closing);
}

void LeftoverAutomationInstance(Situation& s, const std::string&)
{
    StandInState left;
    left.outOfTable = true;
    static_cast<SessionSurvey&>(s).Other(left, automationWords);
}

void HungLeftoverBesideOneInTheTable(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    t.Other(StandInState(), automationWords);
    t.Windows({"hiddenhung:XLMAIN", "/automation", "-Embedding"});
}

// A hung leftover of a crashed script: its command line is read before the
// probes, so it is probed once and never waited for.
void HungLeftoverBesideTheUsers(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    t.Windows({"hiddenhung:XLMAIN", "/automation", "-Embedding"});
    t.User(StandInState());
}

void HungLeftoverAlone(Situation& s, const std::string&)
{
    static_cast<SessionSurvey&>(s).Windows({"hiddenhung:XLMAIN", "/automation", "-Embedding"});
}

// Closed while the probe waits for it, as after an xlQuit.
void WindowClosingDuringTheProbe(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    t.Windows({"lateclose:XLMAIN"});
    PostMessageA(t.Fixture()->Window(0), WM_CLOSE, 0, 0);
    ASSERT_TRUE(t.Fixture()->AwaitCloseRequest(0, 5000));
}

void SixSlowWindowsOfOneThread(Situation& s, const std::string&)
{
    static_cast<SessionSurvey&>(s).Windows({"slow2500:XLMAIN", "slow2500:XLMAIN", "slow2500:XLMAIN",
                                            "slow2500:XLMAIN", "slow2500:XLMAIN", "slow2500:XLMAIN"});
}

// Probed once a round through one of its windows: WM_NULL reaches the
// thread once a round, not once a window.
void ProbedOnceARound(SessionSurvey& s)
{
    int answered = 0;
    for (int settled = 0; settled < 3;) {
        Sleep(1000);
        int now = 0;
        for (int i = 0; i < 6; ++i) {
            now += s.Fixture()->NullsAnswered(i);
        }
        settled = now == answered ? settled + 1 : 0;
        answered = now;
    }
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, 3) << "a 4 s limit has room for 3 rounds";
}

// A script's leftover in the table while the user's instance, out of it, is
// still starting: the leftover is let go and the user's waited for.
void LeftoverInTheTableWhileTheUsersStarts(Situation& s, const std::string&)
{
    auto& t = static_cast<SessionSurvey&>(s);
    t.Other(StandInState(), automationWords);
    StandInState starting;
    starting.showAfterMs = 6000;
    t.User(starting);
}

// A leftover in the table that refuses every call as busy: never asked, a
// start is made.
void BusyLeftoverInTheTable(Situation& s, const std::string&)
{
    StandInState busy;
    busy.busyMs = 600000;
    static_cast<SessionSurvey&>(s).Other(busy, automationWords);
}

// The user's instance in the table, busy, showing no workbook window: only
// the table reaches it, so it is waited for within the busy limit.
void BusyUserWithoutAWorkbookWindowInTheTable(Situation& s, const std::string&)
{
    StandInState busy;
    busy.busyMs = 4000;
    busy.noWorkbookWindow = true;
    static_cast<SessionSurvey&>(s).User(busy, true);
}

// The user's instance answers the survey, then hangs before it is asked for
// its object model (beside a hung window, which the survey waits for).
void UserHangingAfterTheSurvey(Situation& s, const std::string&)
{
    static_cast<SessionSurvey&>(s).Windows({"hung:XLMAIN", "hangafter3000:XLMAIN"});
}

// The registration spells the executable in capitals: the user's instance
// still starting is still told by its image.
void UserStartingUnderACapitalisedRegistration(Situation& s, const std::string& addInPath)
{
    const std::wstring key = L"CLSID\\{64C66FD9-1268-4DA3-8307-0119EB2012F9}\\LocalServer32";
    HKEY server = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &server),
              ERROR_SUCCESS);
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(server, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    std::wstring command(value);
    std::wstring lower = command;
    CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
    const std::size_t exe = lower.find(L".exe");
    if (read == ERROR_SUCCESS && exe != std::wstring::npos) {
        CharUpperBuffW(&command[0], static_cast<DWORD>(exe + 4));
        RegSetValueExW(server, nullptr, 0, type, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(server);
    ASSERT_EQ(read, ERROR_SUCCESS);
    ASSERT_NE(exe, std::wstring::npos) << ToUtf8(command);
    UserStarting(s, addInPath);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, SessionSurvey,
    testing::Values(
        Row{"BusyHiddenAutomationInTheTableBesideTheUsers", nullptr, &BusyHiddenAutomationInTheTable, nullptr, true,
            false, true, 15000},
        Row{"HiddenInTheTableFailingItsReadsBesideTheUsers", nullptr, &HiddenInTheTableFailingItsReads, nullptr, true,
            false, true, 15000},
        Row{"HungHiddenAlone", "3", &HungHiddenAlone, notRespondingLine, false, false, false, 9000},
        Row{"HungHiddenBesideTheUsers", "3", &HungHiddenBesideTheUsers, nullptr, true, false, false, 15000},
        // With the default limit: neither waited for nor charged past its
        // first probe, so the run ends long before the limit would.
        Row{"HungHiddenBesideTheUsersDefaultLimit", nullptr, &HungHiddenBesideTheUsers, nullptr, true, false, false,
            15000},
        Row{"HungLeftoverBesideTheUsersDefaultLimit", nullptr, &HungLeftoverBesideTheUsers, nullptr, true, false,
            false, 15000},
        Row{"HungLeftoverAloneLeadsToAStartDefaultLimit", nullptr, &HungLeftoverAlone, nullptr, false, true, false,
            15000},
        Row{"HungVisibleBesideABusyUser", "3", &HungVisibleBesideABusyUser, busyText, false, false, false, 9000},
        Row{"UserStillStarting", "10", &UserStarting, nullptr, true, false, false, 15000},
        Row{"UserNeverShowing", "3", &UserNeverShowing, notRespondingLine, false, false, false, 9000},
        Row{"UserClosingUnshownLeadsToAStart", "10", &UserClosingUnshown, nullptr, false, true, false, 20000},
        Row{"LeftoverAutomationInstanceLeadsToAStart", "3", &LeftoverAutomationInstance, nullptr, false, true, false,
            15000},
        Row{"HungLeftoverLeadsToAStartTheTableNotAsked", "3", &HungLeftoverBesideOneInTheTable, nullptr, false, true,
            false, 20000},
        Row{"WindowClosingDuringTheProbeLeadsToAStart", "10", &WindowClosingDuringTheProbe, nullptr, false, true,
            false, 20000},
        Row{"LeftoverInTheTableIsLetGoWhileTheUsersStarts", "20", &LeftoverInTheTableWhileTheUsersStarts, nullptr,
            true, false, true, 25000},
        Row{"BusyLeftoverInTheTableLeadsToAStart", nullptr, &BusyLeftoverInTheTable, nullptr, false, true, false,
            20000},
        Row{"BusyUserWithoutAWorkbookWindowIsWaitedFor", "15", &BusyUserWithoutAWorkbookWindowInTheTable, nullptr,
            true, false, false, 25000},
        Row{"BusyUserWithoutAWorkbookWindowPastTheLimitIsBusy", "1", &BusyUserWithoutAWorkbookWindowInTheTable,
            busyText, false, false, false, 15000},
        // Costs the busy limit, not the call limit (several minutes).
        Row{"UserHangingAfterTheSurveyIsNotResponding", "5", &UserHangingAfterTheSurvey, notRespondingLine, false,
            false, false, 20000},
        Row{"UserStartingUnderACapitalisedRegistration", "10", &UserStartingUnderACapitalisedRegistration, nullptr,
            true, false, false, 15000},
        Row{"SixSlowWindowsOfOneThreadAreProbedOnceARound", "4", &SixSlowWindowsOfOneThread, notRespondingLine,
            false, false, false, 9000, &ProbedOnceARound}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

// Five threads that each answer a probe only after 4 s: probed at once, a
// round takes one probe's time, so the run ends within about one probe of
// the busy limit; one after another, a round alone would take 10 s.
TEST_F(Situation, SlowThreadsAreProbedAtOnce)
{
    std::vector<std::unique_ptr<WindowFixture>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<WindowFixture>(std::vector<std::string>{"slow4000:XLMAIN"}));
        ASSERT_EQ(slow.back()->Failure(), "");
    }
    const std::string logPath = ScratchDir("session-survey") + "\\run.log";
    DeleteFileA(logPath.c_str());
    const ScopedEnvironmentVariable limit("ADDIN_TOOL_BUSY_TIMEOUT", "3");
    const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", logPath.c_str());
    const ProcessResult run = RunTool({"xllInstall", addInPath}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.output, notRespondingLine);
    const std::vector<std::string> lines = ReadRunLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u);
    std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    const long durationMs = std::stol((*fields)["durationMs"]);
    // The limit and one probe's 2 s, with room for a loaded machine.
    EXPECT_LT(durationMs, 8000) << "probed one thread after another";
    EXPECT_EQ(ReadJournal(), std::vector<std::string>()) << "an instance was started";
}

// --- Through a replaced process source -------------------------------------

// Reads every fact live, except what a test says.
class PlantedSource final : public ProcessSource {
public:
    std::optional<std::vector<SessionProcess>> SessionProcesses(DWORD sessionId) override
    {
        if (listFails) {
            return std::nullopt;
        }
        std::optional<std::vector<SessionProcess>> list = ProcessSource::SessionProcesses(sessionId);
        if (list) {
            // As WTSEnumerateProcessesW leaves out another user's processes
            // for a standard user.
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const SessionProcess& p) { return p.id == leftOut; }),
                        list->end());
        }
        return list;
    }
    std::optional<std::wstring> CommandLineOf(DWORD processId) override
    {
        if (processId == unreadable) {
            return std::nullopt;
        }
        return ProcessSource::CommandLineOf(processId);
    }
    bool MainWindows(std::vector<MainWindow>& windows) override
    {
        if (!ProcessSource::MainWindows(windows)) {
            return false;
        }
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [&](const MainWindow& w) { return w.processId == windowless; }),
                      windows.end());
        return true;
    }
    bool listFails = false;
    DWORD leftOut = 0;     // a process the list leaves out
    DWORD unreadable = 0;  // a process whose command line cannot be read
    DWORD windowless = 0;  // a process whose windows the walk does not meet
};

class PlantedFacts : public Situation {
protected:
    void SetUp() override
    {
        Situation::SetUp();
        replaced = SetProcessSource(&source);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        SetProcessSource(replaced);
        Situation::TearDown();
    }
    PlantedSource source;
    ProcessSource* replaced = nullptr;
};

// A leftover automation instance whose command line cannot be read counts as
// a user's instance starting: waited for, never started beside.
TEST_F(PlantedFacts, UnreadableCommandLineIsWaitedForAndNothingStarted)
{
    StandInState left;
    left.outOfTable = true;
    Other(left, automationWords);
    source.unreadable = GetProcessId(other);
    {
        BusyRetry scope(2000);
        ExcelApp excel;
        const DWORD began = GetTickCount();
        EXPECT_THROW(excel.Connect(), ApplicationNotResponding);
        const DWORD tookMs = GetTickCount() - began;
        EXPECT_GE(tookMs, 1500u) << "not waited for";
        // The limit plus a probe round, with room for a loaded machine.
        EXPECT_LT(tookMs, 15000u) << "waited past the busy limit";
        EXPECT_FALSE(excel.QuitOnRelease());
    }
    EXPECT_EQ(ReadJournal(), std::vector<std::string>()) << "an instance was started";
    // Readable, it is a leftover and a start is made beside it.
    source.unreadable = 0;
    {
        ExcelApp excel;
        ASSERT_TRUE(excel.Connect());
        EXPECT_EQ(excel.HowReached(), Reached::Started);
    }
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty()) << "nothing was started";
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}

// A process of the registered executable that shows no window is told by
// its command line: started by automation, it is no user's instance
// starting, and a start is made at once.
TEST_F(PlantedFacts, WindowlessAutomationProcessIsNoInstanceStarting)
{
    StandInState left;
    left.outOfTable = true;
    Other(left, automationWords);
    source.windowless = GetProcessId(other);
    BusyRetry scope(20000);
    {
        ExcelApp excel;
        ASSERT_TRUE(excel.Connect());
        EXPECT_EQ(excel.HowReached(), Reached::Started);
        EXPECT_GT(scope.LeftMs(), 10000u) << "waited for it as for an instance starting";
    }
    const std::vector<std::string> journal = FinalJournal();
    ASSERT_FALSE(journal.empty()) << "nothing was started";
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}

// The picture names every instance of this account, leftovers included,
// and how each was reached, not only the one that was used.
TEST_F(PlantedFacts, ConnectNamesEveryInstanceOfTheAccount)
{
    StandInState left;
    left.outOfTable = true;
    Other(left, automationWords);
    User(StandInState(), true);
    BusyRetry scope(10000);
    ExcelApp excel;
    ASSERT_TRUE(excel.Connect());
    EXPECT_EQ(excel.HowReached(), Reached::RunningObjectTable);
    const std::vector<AccountInstance> seen = excel.InstancesSeen();
    ASSERT_EQ(seen.size(), 2u);
    const bool userFirst = seen[0].processId == GetProcessId(user);
    const AccountInstance& users = seen[userFirst ? 0 : 1];
    const AccountInstance& leftover = seen[userFirst ? 1 : 0];
    EXPECT_EQ(users.processId, GetProcessId(user));
    EXPECT_EQ(users.way, InstanceWay::Table);
    EXPECT_FALSE(users.leftover);
    EXPECT_EQ(users.mainWindows.size(), 1u);
    EXPECT_EQ(leftover.processId, GetProcessId(other));
    EXPECT_EQ(leftover.way, InstanceWay::None);
    EXPECT_EQ(leftover.because, NoWayBecause::Hidden);
    EXPECT_TRUE(leftover.leftover);
}

// xllTest's answer from the user's list, while the application runs only as
// another account the list leaves out; asked of the application when the
// list cannot be had.
struct FastPathCase {
    const char* label;
    bool listFails;
    const char* line;
    bool applicationAsked;
};

void PrintTo(const FastPathCase& c, std::ostream* out)
{
    *out << c.label;
}

class SessionList : public PlantedFacts, public testing::WithParamInterface<FastPathCase> {};

TEST_P(SessionList, DecidesWhetherTheUsersListAnswers)
{
    // The list says installed, the application says not.
    ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"" + WideFromCodePage(addInPath) + L"\""));
    StandInState notInstalled;
    notInstalled.addIns.push_back({addInPath, false});
    Other(notInstalled);
    source.leftOut = GetProcessId(other);
    source.listFails = GetParam().listFails;
    TestXllHandler handler;
    std::string output;
    {
        CapturedStdout captured;
        handler.Execute(addInPath);
        output = captured.Take();
    }
    EXPECT_EQ(output, GetParam().line);
    const std::vector<std::string> journal = ReadJournal(otherDir);
    EXPECT_EQ(HasLinePrefix(journal, "Application.AddIns"), GetParam().applicationAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SessionList,
    testing::Values(FastPathCase{"AnotherUsersInstanceLeftOut", false, "Success: add in IS installed", false},
                    FastPathCase{"ListFails", true, "Success: add in IS NOT installed", true}),
    [](const testing::TestParamInfo<FastPathCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
