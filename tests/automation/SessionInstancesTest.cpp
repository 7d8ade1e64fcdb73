// Which instance is the user's, decided from one picture of the session's
// instances: a table of situations, no desktop needed.
#include <gtest/gtest.h>

#include <optional>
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

// One step Next is expected to give, and what came of it, fed back.
struct Turn {
    Action action = Action::Start;
    bool retryBusy = false;           // AskTable
    TableOutcome table;               // AskTable: what the table gave
    std::vector<int> windows;         // TryWindows: the windows to try, in order
    std::vector<WindowResult> results;  // TryWindows: how each failed; fewer: the next one answered
    Line line = Line::NotResponding;  // End, Wait
};

TableOutcome Gave(TableRead read, DWORD process = 0, bool visible = false)
{
    TableOutcome t;
    t.read = read;
    t.processId = process;
    t.visible = visible;
    return t;
}
Turn Ask(bool retryBusy, TableOutcome answer)
{
    Turn t;
    t.action = Action::AskTable;
    t.retryBusy = retryBusy;
    t.table = answer;
    t.table.waited = retryBusy;
    return t;
}
Turn Try(std::vector<int> windows, std::vector<WindowResult> results)
{
    Turn t;
    t.action = Action::TryWindows;
    t.windows = std::move(windows);
    t.results = std::move(results);
    return t;
}
Turn Take()
{
    Turn t;
    t.action = Action::TakeTable;
    return t;
}
Turn Starts()
{
    Turn t;
    t.action = Action::Start;
    return t;
}
Turn Ends(Line line)
{
    Turn t;
    t.action = Action::End;
    t.line = line;
    return t;
}
Turn Waits(Line line)
{
    Turn t;
    t.action = Action::Wait;
    t.line = line;
    return t;
}

struct Situation {
    const char* label;
    Picture picture;
    std::vector<Turn> turns;  // the last one ends the connection's look at this picture
};

void PrintTo(const Situation& s, std::ostream* out)
{
    *out << s.label;
}

class Decisions : public testing::TestWithParam<Situation> {};

// Plays the turns: each step Next gives is the one expected, and what came
// of it is fed back, as Connect does.
TEST_P(Decisions, FollowFromThePictureAndWhatWasTried)
{
    const Situation& s = GetParam();
    const SessionInstances& instances = s.picture;
    Outcomes outcomes;
    for (std::size_t i = 0; i < s.turns.size(); ++i) {
        const Turn& turn = s.turns[i];
        const Step step = Next(instances, outcomes);
        ASSERT_EQ(static_cast<int>(step.action), static_cast<int>(turn.action)) << "turn " << i;
        switch (turn.action) {
        case Action::AskTable:
            EXPECT_EQ(step.retryBusy, turn.retryBusy) << "turn " << i;
            outcomes.table = turn.table;
            break;
        case Action::TryWindows: {
            std::vector<HWND> expected;
            for (const int n : turn.windows) {
                expected.push_back(Window(n));
            }
            ASSERT_EQ(step.windows, expected) << "turn " << i;
            for (std::size_t w = 0; w < turn.results.size(); ++w) {
                outcomes.windows.push_back(WindowOutcome{expected[w], turn.results[w]});
            }
            if (turn.results.size() < expected.size()) {
                EXPECT_EQ(i + 1, s.turns.size()) << "a window answered: nothing comes after";
                return;
            }
            break;
        }
        case Action::End:
        case Action::Wait:
            EXPECT_EQ(static_cast<int>(step.line), static_cast<int>(turn.line)) << "turn " << i;
            break;
        case Action::TakeTable:
        case Action::Start:
            break;
        }
        const bool last = turn.action == Action::TakeTable || turn.action == Action::Start ||
                          turn.action == Action::End || turn.action == Action::Wait;
        EXPECT_EQ(last, i + 1 == s.turns.size()) << "turn " << i;
    }
}

const std::optional<bool> unread;
const DWORD user = 10;
const DWORD hiddenOne = 20;
const DWORD fixture = 30;
const WindowResult busy = WindowResult::Busy;
const WindowResult refused = WindowResult::Refused;
const WindowResult noWorkbook = WindowResult::NoWorkbookWindow;
const WindowResult hung = WindowResult::Hung;
const WindowResult gone = WindowResult::Gone;
const TableOutcome empty = Gave(TableRead::Empty);
const TableOutcome failed = Gave(TableRead::Failed);
const TableOutcome busyTable = Gave(TableRead::Busy);
TableOutcome Named(DWORD process, bool visible)
{
    return Gave(TableRead::Window, process, visible);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, Decisions,
    testing::Values(
        Situation{"NothingRunsStarts", Picture(), {Ask(true, empty), Starts()}},
        Situation{"UnreadTableInstanceAloneIsTaken", Picture(), {Ask(true, failed), Take()}},
        Situation{"TheUsersVisibleOneInTheTableIsTaken", Picture().Shown(1, user, true),
                  {Ask(false, Named(user, true)), Take()}},
        // A hidden automation instance in the table beside the user's visible
        // one out of it: let go, the window tried.
        Situation{"HiddenTableInstanceBesideAVisibleOneIsLetGo",
                  Picture().Hidden(2, hiddenOne, true, true).Shown(1, user, true),
                  {Ask(false, Named(hiddenOne, false)), Try({1}, {})}},
        // Its Hwnd read failed or was refused as busy: let go too.
        Situation{"UnreadTableInstanceBesideAVisibleOneIsLetGo",
                  Picture().Hidden(2, hiddenOne, true, true).Shown(1, user, true),
                  {Ask(false, failed), Try({1}, {busy}), Ends(Line::Busy)}},
        Situation{"BusyTableInstanceBesideAVisibleOneIsLetGo",
                  Picture().Hidden(2, hiddenOne, true, true).Shown(1, user, true),
                  {Ask(false, busyTable), Try({1}, {})}},
        // Another visible process of this account: not the one that shows.
        Situation{"TableInstanceOfAnotherProcessIsLetGo", Picture().Shown(1, user, true),
                  {Ask(false, Named(hiddenOne, true)), Try({1}, {refused}), Ends(Line::Unreachable)}},
        // No window shows: the table's hidden instance as before.
        Situation{"HiddenTableInstanceAloneIsTaken", Picture().Hidden(2, hiddenOne, true, unread),
                  {Ask(true, Named(hiddenOne, false)), Take()}},
        // Beside a visible window of another account, or of one that cannot
        // be read, a hidden one is let go.
        Situation{"HiddenTableInstanceBesideAnotherAccountsWindowIsLetGo",
                  Picture().Shown(1, fixture, false, Account::Other),
                  {Ask(true, Named(hiddenOne, false)), Ends(Line::Unreachable)}},
        Situation{"HiddenTableInstanceBesideAnUnknownAccountsWindowIsLetGo",
                  Picture().Shown(1, fixture, false, Account::Unknown),
                  {Ask(true, Named(hiddenOne, false)), Ends(Line::Unreachable)}},
        // The user's instance in the table, busy, with no workbook window: the
        // busy instance is waited for, then it is the busy line.
        Situation{"BusyTableInstanceWithoutAWorkbookWindowIsWaitedForThenBusy", Picture().Shown(1, user, true),
                  {Ask(false, busyTable), Try({1}, {noWorkbook}), Ask(true, busyTable), Ends(Line::Busy)}},
        // Its window refused as busy too: that is the busy line at once.
        Situation{"BusyTableInstanceWhoseWindowIsBusyIsBusy", Picture().Shown(1, user, true),
                  {Ask(false, busyTable), Try({1}, {busy}), Ends(Line::Busy)}},
        Situation{"BusyTableInstanceWithoutAWorkbookWindowIsTakenOnceItAnswers", Picture().Shown(1, user, true),
                  {Ask(false, busyTable), Try({1}, {noWorkbook}), Ask(true, Named(user, true)), Take()}},
        // Without a workbook window and out of the table: kept apart by
        // elevation, the one thing the table does.
        Situation{"NoWorkbookWindowOutOfTheTableIsUnreachable", Picture().Shown(1, user, true),
                  {Ask(false, empty), Try({1}, {noWorkbook}), Ends(Line::Unreachable)}},
        // The table not asked because of a hung leftover: the hung one is the cause.
        Situation{"NoWorkbookWindowBesideAHungLeftoverIsNotResponding",
                  Picture().Hidden(2, hiddenOne, false, true).Shown(1, user, true),
                  {Try({1}, {noWorkbook}), Ends(Line::NotResponding)}},
        // Answered the survey but not the try: looked at again within the
        // busy limit.
        Situation{"WindowHungSinceTheSurveyIsWaitedFor", Picture().Shown(1, user, true),
                  {Ask(false, empty), Try({1}, {hung}), Waits(Line::NotResponding)}},
        // Closed since the survey: neither unreachable nor a reason to
        // start; the session is looked at again.
        Situation{"WindowGoneSinceTheSurveyIsLookedAtAgain", Picture().Shown(1, user, true),
                  {Ask(false, empty), Try({1}, {gone}), Waits(Line::NotResponding)}},
        // Leftovers in the table.
        Situation{"LeftoverInTheTableWhileTheUsersStartsIsLetGoAndWaitedPast",
                  Picture().Process(user, Account::This, false).Hidden(2, user, true, false).Hidden(1, hiddenOne, true, true),
                  {Ask(true, Named(hiddenOne, false)), Waits(Line::NotResponding)}},
        Situation{"UnreadTableInstanceWhileTheUsersStartsIsWaitedPast",
                  Picture().Process(user, Account::This, false).Hidden(1, hiddenOne, true, true),
                  {Ask(true, failed), Waits(Line::NotResponding)}},
        Situation{"TheStartingUsersOwnInTheTableIsTaken",
                  Picture().Process(user, Account::This, false).Hidden(1, user, true, false),
                  {Ask(true, Named(user, false)), Take()}},
        Situation{"LeftoverInTheTableAloneIsLetGo",
                  Picture().Hidden(1, hiddenOne, true, true).Shown(2, fixture, false, Account::Other),
                  {Ask(true, Named(hiddenOne, false)), Ends(Line::Unreachable)}},
        // Only leftovers: a start, whatever they answer; the table is not asked.
        Situation{"AnsweringHiddenLeftoverStarts", Picture().Hidden(1, hiddenOne, true, true), {Starts()}},
        Situation{"HungHiddenLeftoverStarts", Picture().Hidden(1, hiddenOne, false, true), {Starts()}},
        Situation{"LeftoversOnlyStart",
                  Picture().Hidden(1, hiddenOne, true, true).Hidden(2, fixture, false, true), {Starts()}},
        // Hung.
        Situation{"HungVisibleAloneIsNotResponding", Picture().Shown(1, fixture, false), {Ends(Line::NotResponding)}},
        Situation{"HungHiddenAloneIsNotResponding", Picture().Hidden(1, fixture, false, false),
                  {Ends(Line::NotResponding)}},
        Situation{"HungHiddenOfUnreadCommandLineIsNotResponding", Picture().Hidden(1, fixture, false, unread),
                  {Ends(Line::NotResponding)}},
        Situation{"HungHiddenBesideAnAnsweringVisibleOneTriesIt",
                  Picture().Hidden(2, fixture, false, false).Shown(1, user, true),
                  {Try({1}, {refused}), Ends(Line::Unreachable)}},
        Situation{"HungVisibleBesideABusyOneIsBusy", Picture().Shown(2, fixture, false).Shown(1, user, true),
                  {Try({1}, {busy}), Ends(Line::Busy)}},
        Situation{"HungVisibleBesideARefusingOneIsUnreachable",
                  Picture().Shown(2, fixture, false).Shown(1, user, true),
                  {Try({1}, {refused}), Ends(Line::Unreachable)}},
        // One thread answering for all its windows.
        Situation{"WindowsOfOneProcessAreEachTried",
                  Picture().Shown(1, user, true, Account::This, 7).Shown(2, user, true, Account::This, 7),
                  {Ask(false, empty), Try({1, 2}, {busy, busy}), Ends(Line::Busy)}},
        // Accounts.
        Situation{"AnotherAccountsWindowAloneIsUnreachable", Picture().Shown(1, fixture, false, Account::Other),
                  {Ask(true, empty), Ends(Line::Unreachable)}},
        Situation{"AnotherAccountsHiddenWindowIsLeftAlone",
                  Picture().Hidden(1, fixture, false, unread, Account::Other), {Ask(true, empty), Starts()}},
        Situation{"AnUnknownAccountsWindowIsUnreachableBeforeBusy",
                  Picture().Shown(2, fixture, false, Account::Unknown).Shown(1, user, true),
                  {Ask(false, empty), Try({1}, {busy}), Ends(Line::Unreachable)}},
        Situation{"BusyBesideAnotherAccountsWindowIsBusy",
                  Picture().Shown(2, fixture, false, Account::Other).Shown(1, user, true),
                  {Ask(false, empty), Try({1}, {busy}), Ends(Line::Busy)}},
        // Starting or closing instances of the registered executable.
        Situation{"StartingInstanceIsWaitedFor", Picture().Process(user, Account::This, false),
                  {Ask(true, empty), Waits(Line::NotResponding)}},
        Situation{"InstanceOfAnUnreadCommandLineIsWaitedFor", Picture().Process(user, Account::This, unread),
                  {Ask(true, empty), Waits(Line::NotResponding)}},
        Situation{"AutomationInstanceWithoutAWindowStarts", Picture().Process(user, Account::This, true),
                  {Ask(true, empty), Starts()}},
        Situation{"AnotherAccountsInstanceStarts", Picture().Process(user, Account::Other, false),
                  {Ask(true, empty), Starts()}},
        Situation{"OtherImagesAreNoInstance", Picture().Process(user, Account::This, false, false),
                  {Ask(true, empty), Starts()}}),
    [](const testing::TestParamInfo<Situation>& info) { return std::string(info.param.label); });

// Every instance of this account and how it can be reached.
TEST(InstancesOfAccount, NameEachInstanceAndHowItCanBeReached)
{
    const SessionInstances picture = Picture()
                                         .Shown(1, user, true)
                                         .Shown(2, fixture, false)
                                         .Hidden(3, hiddenOne, true, true)
                                         .Hidden(4, 40, true, false)
                                         .Shown(5, 50, false, Account::Other)
                                         .Process(60, Account::This, false)
                                         .Process(70, Account::This, true);
    const std::vector<AccountInstance> all = InstancesOfAccount(picture, Named(40, false));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].processId, user);
    EXPECT_EQ(all[0].mainWindows, std::vector<HWND>{Window(1)});
    EXPECT_EQ(all[0].way, InstanceWay::Window);
    EXPECT_FALSE(all[0].leftover);
    EXPECT_EQ(all[1].processId, fixture);
    EXPECT_EQ(all[1].way, InstanceWay::None);
    EXPECT_EQ(all[1].because, NoWayBecause::NotResponding);
    EXPECT_EQ(all[2].processId, hiddenOne);
    EXPECT_EQ(all[2].way, InstanceWay::None);
    EXPECT_EQ(all[2].because, NoWayBecause::Hidden);
    EXPECT_TRUE(all[2].leftover);
    EXPECT_EQ(all[3].processId, 40u);
    EXPECT_EQ(all[3].way, InstanceWay::Table);
    EXPECT_FALSE(all[3].leftover);
    // Another account's instance is none of this account's; one started by
    // automation without a window is no instance still starting.
    EXPECT_EQ(all[4].processId, 60u);
    EXPECT_TRUE(all[4].mainWindows.empty());
    EXPECT_EQ(all[4].because, NoWayBecause::Starting);
}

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
