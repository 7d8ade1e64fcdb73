#include "automation/SessionInstances.h"

#include <algorithm>

namespace addin {

namespace {

bool OfThisAccount(const SessionInstances& instances, const SurveyedWindow& window) noexcept
{
    const SurveyedProcess* process = instances.Process(window.processId);
    return process != nullptr && process->account == Account::This;
}

// A window that may be the user's instance's: this account's, not a leftover.
bool MayBeUsers(const SessionInstances& instances, const SurveyedWindow& window) noexcept
{
    return OfThisAccount(instances, window) && !IsLeftover(instances, window);
}

bool ShowsWindow(const SessionInstances& instances, DWORD processId) noexcept
{
    return std::any_of(instances.windows.begin(), instances.windows.end(),
                       [&](const SurveyedWindow& w) { return w.processId == processId && w.visible; });
}

bool VisibleOfAccount(const SessionInstances& instances, Account account) noexcept
{
    return std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
        const SurveyedProcess* process = instances.Process(w.processId);
        return w.visible && process != nullptr && process->account == account;
    });
}

}  // namespace

const SurveyedProcess* SessionInstances::Process(DWORD id) const noexcept
{
    for (const SurveyedProcess& process : processes) {
        if (process.id == id) {
            return &process;
        }
    }
    return nullptr;
}

bool IsLeftover(const SessionInstances& instances, const SurveyedWindow& window) noexcept
{
    const SurveyedProcess* process = instances.Process(window.processId);
    return !window.visible && process != nullptr && process->startedByAutomation.value_or(false) &&
           !ShowsWindow(instances, window.processId);
}

bool MayAskTable(const SessionInstances& instances) noexcept
{
    return std::none_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
        return OfThisAccount(instances, w) && !w.answers;
    });
}

bool HasAnsweringVisibleWindow(const SessionInstances& instances) noexcept
{
    return std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
        return w.visible && w.answers && OfThisAccount(instances, w);
    });
}

bool AwaitsAnswer(const SessionInstances& instances, DWORD threadId) noexcept
{
    const bool answeringVisible = HasAnsweringVisibleWindow(instances);
    return std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
        return w.threadId == threadId && !w.answers && MayBeUsers(instances, w) && (w.visible || !answeringVisible);
    });
}

std::vector<HWND> WindowsToTry(const SessionInstances& instances)
{
    std::vector<HWND> windows;
    for (const SurveyedWindow& w : instances.windows) {
        if (w.visible && w.answers && OfThisAccount(instances, w)) {
            windows.push_back(w.window);
        }
    }
    return windows;
}

std::vector<DWORD> StartingInstances(const SessionInstances& instances)
{
    std::vector<DWORD> starting;
    for (const SurveyedProcess& process : instances.processes) {
        // A command line that cannot be read counts as a user's: waiting is
        // the safe side, never a start beside it.
        if (process.ofExecutable && process.account == Account::This && !process.startedByAutomation.value_or(false) &&
            !ShowsWindow(instances, process.id)) {
            starting.push_back(process.id);
        }
    }
    return starting;
}

namespace {

bool Tried(const Outcomes& outcomes, HWND window) noexcept
{
    return std::any_of(outcomes.windows.begin(), outcomes.windows.end(),
                       [&](const WindowOutcome& o) { return o.window == window; });
}

bool AnyResult(const Outcomes& outcomes, WindowResult result) noexcept
{
    return std::any_of(outcomes.windows.begin(), outcomes.windows.end(),
                       [&](const WindowOutcome& o) { return o.result == result; });
}

// A process started by automation that shows no window: a leftover.
bool IsLeftoverProcess(const SessionInstances& instances, DWORD processId) noexcept
{
    const SurveyedProcess* process = instances.Process(processId);
    return process != nullptr && process->startedByAutomation.value_or(false) && !ShowsWindow(instances, processId);
}

// Leftovers, and nothing that may be a user's instance: what any of them
// answers, only a start gives the user a fresh one.
bool OnlyLeftovers(const SessionInstances& instances) noexcept
{
    bool leftover = false;
    for (const SurveyedWindow& w : instances.windows) {
        const SurveyedProcess* process = instances.Process(w.processId);
        const Account account = process != nullptr ? process->account : Account::Unknown;
        if (account == Account::This) {
            if (!IsLeftover(instances, w)) {
                return false;
            }
            leftover = true;
        } else if (w.visible) {
            return false;
        }
    }
    return leftover && StartingInstances(instances).empty();
}

// Whether the table's instance is the one to use.
bool TakesTable(const SessionInstances& instances, const TableOutcome& table) noexcept
{
    if (table.read != TableRead::Window && table.read != TableRead::Failed) {
        return false;
    }
    // While this account shows answering windows, only one of theirs: a
    // hidden instance, another process's, or one whose read failed is not
    // the one the user sees.
    if (HasAnsweringVisibleWindow(instances)) {
        return table.read == TableRead::Window &&
               std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
                   return w.visible && w.answers && w.processId == table.processId && OfThisAccount(instances, w);
               });
    }
    const std::vector<DWORD> starting = StartingInstances(instances);
    if (table.read == TableRead::Failed) {
        // Not known to be the user's: a user's instance starting comes first.
        return starting.empty();
    }
    if (IsLeftoverProcess(instances, table.processId)) {
        return false;
    }
    // Hidden beside a window another account (or an unknown one) shows: that
    // window is the user's, not this.
    if (!table.visible &&
        (VisibleOfAccount(instances, Account::Other) || VisibleOfAccount(instances, Account::Unknown))) {
        return false;
    }
    return std::all_of(starting.begin(), starting.end(), [&](DWORD id) { return id == table.processId; });
}

Step Ending(Line line)
{
    Step step;
    step.action = Action::End;
    step.line = line;
    return step;
}

Step Waiting(Line line)
{
    Step step;
    step.action = Action::Wait;
    step.line = line;
    return step;
}

Step Asking(bool retryBusy)
{
    Step step;
    step.action = Action::AskTable;
    step.retryBusy = retryBusy;
    return step;
}

}  // namespace

Step Next(const SessionInstances& instances, const Outcomes& outcomes)
{
    const TableOutcome& table = outcomes.table;
    const bool onlyLeftovers = OnlyLeftovers(instances);
    // The table first: the cheapest way, and the only one to a hidden
    // instance. While answering visible windows offer another way, a busy
    // refusal is not waited for yet.
    if (table.read == TableRead::NotAsked && !onlyLeftovers && MayAskTable(instances)) {
        return Asking(!HasAnsweringVisibleWindow(instances));
    }
    if (TakesTable(instances, table)) {
        Step step;
        step.action = Action::TakeTable;
        return step;
    }
    Step windows;
    windows.action = Action::TryWindows;
    for (const HWND window : WindowsToTry(instances)) {
        if (!Tried(outcomes, window)) {
            windows.windows.push_back(window);
        }
    }
    if (!windows.windows.empty()) {
        return windows;
    }
    // No window gave it, none for being busy (that is answer enough), and
    // the busy instance in the table may be the user's: waited for now,
    // within the busy limit.
    if (table.read == TableRead::Busy && !table.waited && !AnyResult(outcomes, WindowResult::Busy)) {
        return Asking(true);
    }
    // Advice to change the account only where that could help: an object
    // model refused for another reason than being busy, or a window whose
    // account could not be told.
    if (AnyResult(outcomes, WindowResult::Refused) || VisibleOfAccount(instances, Account::Unknown)) {
        return Ending(Line::Unreachable);
    }
    if (AnyResult(outcomes, WindowResult::Busy) || table.read == TableRead::Busy) {
        return Ending(Line::Busy);
    }
    // Answered the survey, not the try: hung since. Looked at again, so it
    // costs the busy limit, not the call limit.
    if (AnyResult(outcomes, WindowResult::Hung)) {
        return Waiting(Line::NotResponding);
    }
    // A window closed since the survey: what is there now is another
    // picture, taken after a moment.
    if (AnyResult(outcomes, WindowResult::Gone)) {
        return Waiting(Line::NotResponding);
    }
    // A hung instance's window may be hidden: the system puts a ghost window
    // of another class in its place once the user clicks it.
    if (std::any_of(instances.windows.begin(), instances.windows.end(),
                    [&](const SurveyedWindow& w) { return MayBeUsers(instances, w) && !w.answers; })) {
        return Ending(Line::NotResponding);
    }
    if (AnyResult(outcomes, WindowResult::NoWorkbookWindow)) {
        // Without a workbook window only the table reaches it. Not asked
        // (a hung window held it up): that hung window is the cause. Asked
        // and it gave none or another: the table keeps integrity levels apart.
        return Ending(table.read == TableRead::NotAsked ? Line::NotResponding : Line::Unreachable);
    }
    // Another account's instance is never tried, but a start beside it
    // would still be one beside the user's.
    if (VisibleOfAccount(instances, Account::Other)) {
        return Ending(Line::Unreachable);
    }
    if (!StartingInstances(instances).empty()) {
        return Waiting(Line::NotResponding);
    }
    Step start;
    start.action = Action::Start;
    return start;
}

std::vector<AccountInstance> InstancesOfAccount(const SessionInstances& instances, const TableOutcome& table)
{
    std::vector<AccountInstance> found;
    auto entry = [&](DWORD processId) -> AccountInstance& {
        for (AccountInstance& instance : found) {
            if (instance.processId == processId) {
                return instance;
            }
        }
        AccountInstance instance;
        instance.processId = processId;
        instance.leftover = true;
        found.push_back(instance);
        return found.back();
    };
    for (const SurveyedWindow& w : instances.windows) {
        if (!OfThisAccount(instances, w)) {
            continue;
        }
        AccountInstance& instance = entry(w.processId);
        instance.mainWindows.push_back(w.window);
        instance.leftover = instance.leftover && IsLeftover(instances, w);
    }
    for (const DWORD id : StartingInstances(instances)) {
        entry(id).leftover = false;
    }
    for (AccountInstance& instance : found) {
        const bool answers = std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
            return w.processId == instance.processId && w.answers;
        });
        const bool answersVisibly = std::any_of(instances.windows.begin(), instances.windows.end(),
                                                [&](const SurveyedWindow& w) {
                                                    return w.processId == instance.processId && w.answers && w.visible;
                                                });
        if (table.read == TableRead::Window && table.processId == instance.processId) {
            instance.way = InstanceWay::Table;
        } else if (answersVisibly) {
            instance.way = InstanceWay::Window;
        } else {
            instance.way = InstanceWay::None;
            instance.because = instance.mainWindows.empty() ? NoWayBecause::Starting
                               : answers                    ? NoWayBecause::Hidden
                                                            : NoWayBecause::NotResponding;
        }
    }
    return found;
}

}  // namespace addin
