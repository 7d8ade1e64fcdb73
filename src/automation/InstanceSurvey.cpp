#include "automation/InstanceSurvey.h"

#include <algorithm>
#include <set>

#include "automation/BusyRetry.h"
#include "windows/ExcelWindows.h"
#include "windows/ProcessSource.h"

namespace addin {

namespace {

DWORD CurrentSession(bool& known) noexcept
{
    DWORD session = 0;
    known = ProcessIdToSessionId(GetCurrentProcessId(), &session) != FALSE;
    return session;
}

SurveyedProcess& ProcessEntry(SessionInstances& instances, ProcessSource& source, DWORD processId)
{
    for (SurveyedProcess& process : instances.processes) {
        if (process.id == processId) {
            return process;
        }
    }
    SurveyedProcess process;
    process.id = processId;
    process.account = processId == GetCurrentProcessId() ? Account::This : source.AccountOf(processId);
    instances.processes.push_back(process);
    return instances.processes.back();
}

// The windows of one walk, each process's account read once per survey.
bool Walk(SessionInstances& instances, ProcessSource& source)
{
    std::vector<MainWindow> found;
    if (!source.MainWindows(found)) {
        const DWORD error = GetLastError();
        instances.walkFailure = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
        return false;
    }
    instances.windows.clear();
    for (const MainWindow& window : found) {
        ProcessEntry(instances, source, window.processId);
        SurveyedWindow entry;
        entry.window = window.window;
        entry.processId = window.processId;
        entry.threadId = window.threadId;
        entry.visible = window.visible;
        instances.windows.push_back(entry);
    }
    return true;
}

// Whether a process was started by automation matters only for one of this
// account that shows no main window: read there, once, before any probe
// waits for its windows.
void ReadCommandLines(SessionInstances& instances, ProcessSource& source, std::set<DWORD>& read)
{
    for (SurveyedProcess& process : instances.processes) {
        const bool shows = std::any_of(instances.windows.begin(), instances.windows.end(), [&](const SurveyedWindow& w) {
            return w.processId == process.id && w.visible;
        });
        if (shows || process.account != Account::This || !read.insert(process.id).second) {
            continue;
        }
        if (const std::optional<std::wstring> commandLine = source.CommandLineOf(process.id)) {
            process.startedByAutomation = StartedByAutomation(*commandLine);
        }
    }
}

void MarkAnswers(SessionInstances& instances, const std::set<DWORD>& answered)
{
    for (SurveyedWindow& window : instances.windows) {
        window.answers = answered.count(window.threadId) != 0;
    }
}

// One round: each thread of this account probed through its first window,
// once, and again only while its answer is awaited; all of them at once, so
// a round takes one probe's time however many do not answer. False when a
// probed window turned out to be gone.
bool ProbeRound(SessionInstances& instances, std::set<DWORD>& answered, std::set<DWORD>& everProbed)
{
    std::vector<HWND> windows;
    std::vector<DWORD> threads;
    std::set<DWORD> probed;
    for (const SurveyedWindow& window : instances.windows) {
        const SurveyedProcess* process = instances.Process(window.processId);
        if (process == nullptr || process->account != Account::This || answered.count(window.threadId) != 0 ||
            (everProbed.count(window.threadId) != 0 && !AwaitsAnswer(instances, window.threadId)) ||
            !probed.insert(window.threadId).second) {
            continue;
        }
        everProbed.insert(window.threadId);
        windows.push_back(window.window);
        threads.push_back(window.threadId);
    }
    bool allThere = true;
    const std::vector<Probe> probes = ProbeWindows(windows, probeTimeoutMs);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        switch (probes[i]) {
        case Probe::Answered:
            answered.insert(threads[i]);
            break;
        case Probe::Gone:
            allThere = false;
            break;
        case Probe::NoAnswer:
            break;
        }
    }
    MarkAnswers(instances, answered);
    return allThere;
}

}  // namespace

SessionInstances SurveySession(const std::wstring& executableImage)
{
    ProcessSource& source = CurrentProcessSource();
    SessionInstances instances;
    BusyRetry* const busyRetry = BusyRetry::Current();
    const DWORD limitMs = busyRetry != nullptr ? busyRetry->LeftMs() : 0;
    const DWORD started = GetTickCount();
    std::set<DWORD> answered;    // threads that answered a probe
    std::set<DWORD> everProbed;  // threads probed at least once
    std::set<DWORD> commandLineRead;
    for (;;) {
        if (!Walk(instances, source)) {
            break;
        }
        ReadCommandLines(instances, source, commandLineRead);
        MarkAnswers(instances, answered);
        const DWORD roundStarted = GetTickCount();
        const bool allThere = ProbeRound(instances, answered, everProbed);
        const bool settled = std::none_of(instances.windows.begin(), instances.windows.end(),
                                          [&](const SurveyedWindow& w) { return AwaitsAnswer(instances, w.threadId); });
        if (settled && allThere) {
            break;
        }
        const DWORD roundMs = GetTickCount() - roundStarted;
        if (!allThere) {
            // A window closed: walk again at once, while the limit lasts.
            if (GetTickCount() - started < limitMs) {
                continue;
            }
            break;
        }
        // The next round starts an interval after this one did, or as this
        // one ends when its waits took longer; none starts past the limit.
        const DWORD nextRoundAt = (roundStarted - started) + (std::max)(roundMs, probeIntervalMs);
        if (nextRoundAt >= limitMs) {
            break;
        }
        if (roundMs < probeIntervalMs) {
            PauseDispatchingMessages(probeIntervalMs - roundMs);
        }
    }
    // The time spent is charged, the first round's included: the limit
    // bounds the whole wait for a user's instance, probes and busy refusals
    // together.
    if (busyRetry != nullptr) {
        busyRetry->TakeWait(GetTickCount() - started);
    }
    for (SurveyedWindow& window : instances.windows) {
        window.answers = answered.count(window.threadId) != 0 && IsWindow(window.window);
    }
    // A window gone by now is no instance's.
    instances.windows.erase(std::remove_if(instances.windows.begin(), instances.windows.end(),
                                           [](const SurveyedWindow& w) { return !IsWindow(w.window); }),
                            instances.windows.end());
    if (FAILED(instances.walkFailure)) {
        return instances;
    }
    bool sessionKnown = false;
    const DWORD session = CurrentSession(sessionKnown);
    if (!executableImage.empty() && sessionKnown) {
        if (const auto processes = source.SessionProcesses(session)) {
            for (const SessionProcess& process : *processes) {
                if (CompareStringOrdinal(process.image.c_str(), -1, executableImage.c_str(), -1, TRUE) == CSTR_EQUAL) {
                    ProcessEntry(instances, source, process.id).ofExecutable = true;
                }
            }
        }
    }
    // The registered executable's processes without a window, too.
    ReadCommandLines(instances, source, commandLineRead);
    return instances;
}

}  // namespace addin
