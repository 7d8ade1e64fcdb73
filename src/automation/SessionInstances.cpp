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

bool TakesTableInstance(const SessionInstances& instances, const TableWindow& table) noexcept
{
    if (HasAnsweringVisibleWindow(instances)) {
        return table.read && std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
                   return w.visible && w.answers && w.processId == table.processId && OfThisAccount(instances, w);
               });
    }
    const bool knownHidden = table.read && !table.visible;
    return !(knownHidden && (VisibleOfAccount(instances, Account::Other) || VisibleOfAccount(instances, Account::Unknown)));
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

Verdict Decide(const SessionInstances& instances, const WindowAttempts& attempts)
{
    // Advice to change the account only where that could help: an object
    // model refused for another reason than being busy, or a window whose
    // account could not be told.
    if (attempts.refused || VisibleOfAccount(instances, Account::Unknown)) {
        return Verdict::Unreachable;
    }
    if (attempts.busy) {
        return Verdict::Busy;
    }
    // A hung instance's window may be hidden: the system puts a ghost window
    // of another class in its place once the user clicks it.
    if (std::any_of(instances.windows.begin(), instances.windows.end(),
                    [&](const SurveyedWindow& w) { return MayBeUsers(instances, w) && !w.answers; })) {
        return Verdict::NotResponding;
    }
    // Another account's instance is never tried, but a start beside it
    // would still be one beside the user's.
    if (VisibleOfAccount(instances, Account::Other)) {
        return Verdict::Unreachable;
    }
    if (!StartingInstances(instances).empty()) {
        return Verdict::WaitForStarting;
    }
    return Verdict::Start;
}

}  // namespace addin
