// Which instance is the user's, decided from one picture of the session's
// instances: a table of situations, no desktop needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/SessionInstances.h"

namespace addin::test {
namespace {

// Made-up handles and ids: the decisions only compare them.
HWND Window(int n)
{
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1000 + n));
}

// Builds a picture: each Window adds a process (if new) and one window.
class Picture {
public:
    // A process of the registered executable with no window.
    Picture& Process(DWORD id, Account account, std::optional<bool> byAutomation, bool ofExecutable = true)
    {
        Entry(id, account, byAutomation).ofExecutable = ofExecutable;
        return *this;
    }
    Picture& Shown(int n, DWORD id, bool answers, Account account = Account::This, DWORD thread = 0)
    {
        return Add(n, id, true, answers, account, std::optional<bool>(false), thread);
    }
    Picture& Hidden(int n, DWORD id, bool answers, std::optional<bool> byAutomation, Account account = Account::This)
    {
        return Add(n, id, false, answers, account, byAutomation, 0);
    }
    operator const SessionInstances&() const { return instances; }

private:
    SurveyedProcess& Entry(DWORD id, Account account, std::optional<bool> byAutomation)
    {
        for (SurveyedProcess& p : instances.processes) {
            if (p.id == id) {
                return p;
            }
        }
        SurveyedProcess p;
        p.id = id;
        p.account = account;
        p.startedByAutomation = byAutomation;
        instances.processes.push_back(p);
        return instances.processes.back();
    }
    Picture& Add(int n, DWORD id, bool visible, bool answers, Account account, std::optional<bool> byAutomation,
                 DWORD thread)
    {
        Entry(id, account, byAutomation);
        SurveyedWindow w;
        w.window = Window(n);
        w.processId = id;
        w.threadId = thread != 0 ? thread : id * 10;
        w.visible = visible;
        w.answers = answers && account == Account::This;
        instances.windows.push_back(w);
        return *this;
    }
    SessionInstances instances;
};

const TableWindow noTableWindow = {};
TableWindow TableOf(DWORD process, bool visible)
{
    TableWindow t;
    t.read = true;
    t.processId = process;
    t.visible = visible;
    return t;
}

struct Situation {
    const char* label;
    Picture picture;
    bool mayAskTable;
    TableWindow table;       // what the table's instance said of itself
    bool takesTable;
    std::vector<int> tried;  // windows tried, in order
    WindowAttempts attempts; // how they answered (none gave the instance)
    Verdict verdict;
};

void PrintTo(const Situation& s, std::ostream* out)
{
    *out << s.label;
}

class Decisions : public testing::TestWithParam<Situation> {};

TEST_P(Decisions, FollowFromThePicture)
{
    const Situation& s = GetParam();
    const SessionInstances& instances = s.picture;
    EXPECT_EQ(MayAskTable(instances), s.mayAskTable);
    EXPECT_EQ(TakesTableInstance(instances, s.table), s.takesTable);
    std::vector<HWND> tried;
    for (const int n : s.tried) {
        tried.push_back(Window(n));
    }
    EXPECT_EQ(WindowsToTry(instances), tried);
    EXPECT_EQ(static_cast<int>(Decide(instances, s.attempts)), static_cast<int>(s.verdict));
}

const WindowAttempts none = {};
const WindowAttempts busy = {true, false};
const WindowAttempts refused = {false, true};
const std::optional<bool> unread;
const DWORD user = 10;
const DWORD hiddenOne = 20;
const DWORD fixture = 30;

INSTANTIATE_TEST_SUITE_P(
    Situations, Decisions,
    testing::Values(
        Situation{"NothingRunsStarts", Picture(), true, noTableWindow, true, {}, none, Verdict::Start},
        Situation{"TheUsersVisibleOneInTheTableIsTaken", Picture().Shown(1, user, true), true, TableOf(user, true),
                  true, {1}, none, Verdict::Start},
        // A hidden automation instance in the table beside the user's visible
        // one out of it: let go, the window tried.
        Situation{"HiddenTableInstanceBesideAVisibleOneIsLetGo",
                  Picture().Hidden(2, hiddenOne, true, true).Shown(1, user, true), true, TableOf(hiddenOne, false),
                  false, {1}, none, Verdict::Start},
        // Its Hwnd read failed or was refused as busy: let go too.
        Situation{"UnreadTableInstanceBesideAVisibleOneIsLetGo",
                  Picture().Hidden(2, hiddenOne, true, true).Shown(1, user, true), true, noTableWindow, false, {1},
                  busy, Verdict::Busy},
        // Another visible process of this account: not the one that shows.
        Situation{"TableInstanceOfAnotherProcessIsLetGo", Picture().Shown(1, user, true), true,
                  TableOf(hiddenOne, true), false, {1}, refused, Verdict::Unreachable},
        // No window shows: the table's hidden instance as before, even unread.
        Situation{"HiddenTableInstanceAloneIsTaken", Picture().Hidden(2, hiddenOne, true, unread), true,
                  TableOf(hiddenOne, false), true, {}, none, Verdict::Start},
        Situation{"UnreadTableInstanceAloneIsTaken", Picture(), true, noTableWindow, true, {}, none, Verdict::Start},
        // Beside another account's visible window, a hidden one is let go.
        Situation{"HiddenTableInstanceBesideAnotherAccountsWindowIsLetGo",
                  Picture().Shown(1, fixture, false, Account::Other), true, TableOf(hiddenOne, false), false, {}, none,
                  Verdict::Unreachable},
        // Hung.
        Situation{"HungVisibleAloneIsNotResponding", Picture().Shown(1, fixture, false), false, noTableWindow, true,
                  {}, none, Verdict::NotResponding},
        Situation{"HungHiddenAloneIsNotResponding", Picture().Hidden(1, fixture, false, false), false, noTableWindow,
                  true, {}, none, Verdict::NotResponding},
        Situation{"HungHiddenOfUnreadCommandLineIsNotResponding", Picture().Hidden(1, fixture, false, unread), false,
                  noTableWindow, true, {}, none, Verdict::NotResponding},
        Situation{"HungHiddenLeftoverStarts", Picture().Hidden(1, hiddenOne, false, true), false, noTableWindow, true,
                  {}, none, Verdict::Start},
        Situation{"HungHiddenBesideAnAnsweringVisibleOneTriesIt",
                  Picture().Hidden(2, fixture, false, false).Shown(1, user, true), false, noTableWindow, false, {1},
                  refused, Verdict::Unreachable},
        Situation{"HungVisibleBesideABusyOneIsBusy", Picture().Shown(2, fixture, false).Shown(1, user, true), false,
                  noTableWindow, false, {1}, busy, Verdict::Busy},
        Situation{"HungVisibleBesideARefusingOneIsUnreachable",
                  Picture().Shown(2, fixture, false).Shown(1, user, true), false, noTableWindow, false, {1}, refused,
                  Verdict::Unreachable},
        // One thread answering for all its windows.
        Situation{"WindowsOfOneProcessAreEachTried",
                  Picture().Shown(1, user, true, Account::This, 7).Shown(2, user, true, Account::This, 7), true,
                  TableOf(user, true), true, {1, 2}, busy, Verdict::Busy},
        // Accounts.
        Situation{"AnotherAccountsWindowAloneIsUnreachable", Picture().Shown(1, fixture, false, Account::Other), true,
                  noTableWindow, true, {}, none, Verdict::Unreachable},
        Situation{"AnotherAccountsHiddenWindowIsLeftAlone",
                  Picture().Hidden(1, fixture, false, unread, Account::Other), true, noTableWindow, true, {}, none,
                  Verdict::Start},
        Situation{"AnUnknownAccountsWindowIsUnreachableBeforeBusy",
                  Picture().Shown(2, fixture, false, Account::Unknown).Shown(1, user, true), true,
                  TableOf(user, true), true, {1}, busy, Verdict::Unreachable},
        Situation{"BusyBesideAnotherAccountsWindowIsBusy",
                  Picture().Shown(2, fixture, false, Account::Other).Shown(1, user, true), true, TableOf(user, true),
                  true, {1}, busy, Verdict::Busy},
        // Starting or closing instances of the registered executable.
        Situation{"StartingInstanceIsWaitedFor", Picture().Process(user, Account::This, false), true, noTableWindow,
                  true, {}, none, Verdict::WaitForStarting},
        Situation{"InstanceOfAnUnreadCommandLineIsWaitedFor", Picture().Process(user, Account::This, unread), true,
                  noTableWindow, true, {}, none, Verdict::WaitForStarting},
        Situation{"AutomationInstanceWithoutAWindowStarts", Picture().Process(user, Account::This, true), true,
                  noTableWindow, true, {}, none, Verdict::Start},
        Situation{"AnotherAccountsInstanceStarts", Picture().Process(user, Account::Other, false), true,
                  noTableWindow, true, {}, none, Verdict::Start},
        Situation{"OtherImagesAreNoInstance", Picture().Process(user, Account::This, false, false), true,
                  noTableWindow, true, {}, none, Verdict::Start},
        Situation{"AnsweringHiddenLeftoverStarts", Picture().Hidden(1, hiddenOne, true, true), true, noTableWindow,
                  true, {}, none, Verdict::Start}),
    [](const testing::TestParamInfo<Situation>& info) { return std::string(info.param.label); });

TEST(Leftover, IsAHiddenWindowOfAProcessStartedByAutomationThatShowsNone)
{
    const SessionInstances left = Picture().Hidden(1, hiddenOne, false, true);
    EXPECT_TRUE(IsLeftover(left, left.windows[0]));
    const SessionInstances unknown = Picture().Hidden(1, hiddenOne, false, unread);
    EXPECT_FALSE(IsLeftover(unknown, unknown.windows[0]));
    // A process that shows another window is in use.
    const SessionInstances shows = Picture().Hidden(1, hiddenOne, false, true).Shown(2, hiddenOne, true);
    EXPECT_FALSE(IsLeftover(shows, shows.windows[0]));
}

// Whether the survey still waits for a thread that has not answered.
struct Awaited {
    const char* label;
    Picture picture;
    DWORD thread;
    bool awaited;
};

void PrintTo(const Awaited& a, std::ostream* out)
{
    *out << a.label;
}

class AnswerAwaited : public testing::TestWithParam<Awaited> {};

TEST_P(AnswerAwaited, OnlyWhereItCanChangeWhatIsDone)
{
    EXPECT_EQ(AwaitsAnswer(GetParam().picture, GetParam().thread), GetParam().awaited);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, AnswerAwaited,
    testing::Values(Awaited{"HungVisible", Picture().Shown(1, fixture, false), fixture * 10, true},
                    Awaited{"HungHiddenAlone", Picture().Hidden(1, fixture, false, false), fixture * 10, true},
                    Awaited{"HungHiddenOfUnreadCommandLine", Picture().Hidden(1, fixture, false, unread),
                            fixture * 10, true},
                    Awaited{"HungLeftover", Picture().Hidden(1, hiddenOne, false, true), hiddenOne * 10, false},
                    Awaited{"HungHiddenBesideAnAnsweringVisibleOne",
                            Picture().Hidden(2, fixture, false, false).Shown(1, user, true), fixture * 10, false},
                    Awaited{"HungHiddenBesideAHungVisibleOne",
                            Picture().Hidden(2, fixture, false, false).Shown(1, user, false), fixture * 10, true},
                    Awaited{"HungVisibleBesideAnAnsweringVisibleOne",
                            Picture().Shown(2, fixture, false).Shown(1, user, true), fixture * 10, true},
                    Awaited{"Answered", Picture().Shown(1, user, true), user * 10, false},
                    Awaited{"AnotherAccountsIsNeverProbed", Picture().Shown(1, fixture, false, Account::Other),
                            fixture * 10, false}),
    [](const testing::TestParamInfo<Awaited>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
