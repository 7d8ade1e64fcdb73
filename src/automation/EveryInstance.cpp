#include "automation/EveryInstance.h"

#include <algorithm>
#include <string>

#include "automation/ApplicationNotResponding.h"
#include "automation/ApplicationUnreachable.h"
#include "automation/BusyRetry.h"
#include "automation/ComError.h"
#include "automation/ExcelApp.h"
#include "automation/InstanceSurvey.h"

namespace addin {

std::vector<OtherInstance> OtherInstances(const SessionInstances& instances, DWORD reachedProcessId)
{
    std::vector<OtherInstance> others;
    for (const SurveyedWindow& window : instances.windows) {
        const SurveyedProcess* process = instances.Process(window.processId);
        if (process == nullptr || process->account != Account::This || window.processId == reachedProcessId) {
            continue;
        }
        const auto same = std::find_if(others.begin(), others.end(),
                                       [&](const OtherInstance& o) { return o.processId == window.processId; });
        if (same != others.end()) {
            // A visible window is the way in, where the process has one.
            if (window.visible && !same->visible) {
                same->window = window.window;
                same->visible = true;
                same->answers = window.answers;
                same->leftover = false;
            }
            continue;
        }
        OtherInstance other;
        other.processId = window.processId;
        other.window = window.window;
        other.visible = window.visible;
        other.answers = window.answers;
        other.leftover = IsLeftover(instances, window);
        others.push_back(other);
    }
    return others;
}

OtherInstancesReached ReachOtherInstances(const SessionInstances& instances, DWORD reachedProcessId)
{
    OtherInstancesReached result;
    for (const OtherInstance& other : OtherInstances(instances, reachedProcessId)) {
        if (!other.visible || other.leftover) {
            ++result.unreachable;
            continue;
        }
        if (!other.answers) {
            throw ApplicationNotResponding();
        }
        DispatchPtr application;
        const HRESULT hr = FromWorkbookWindow(other.window, application);
        if (SUCCEEDED(hr)) {
            result.reached.push_back({other.processId, std::move(application)});
            continue;
        }
        if (IsBusyRejection(hr)) {
            RaiseComError(hr);
        }
        throw ApplicationUnreachable();
    }
    return result;
}

OtherInstancesReached ReachEveryInstance()
{
    const SessionInstances instances = SurveySession(ExecutableImage());
    if (FAILED(instances.walkFailure)) {
        RaiseComError(instances.walkFailure);
    }
    return ReachOtherInstances(instances, 0);
}

}  // namespace addin
