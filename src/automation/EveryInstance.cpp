#include "automation/EveryInstance.h"

#include <algorithm>
#include <optional>
#include <string>

#include "automation/ApplicationNotResponding.h"
#include "automation/ApplicationUnreachable.h"
#include "automation/BusyRetry.h"
#include "automation/ComError.h"
#include "automation/ExcelApp.h"
#include "automation/InstanceSurvey.h"

namespace addin {

OtherInstancesReached ReachOtherInstances(const SessionInstances& instances, DWORD reachedProcessId)
{
    OtherInstancesReached result;
    // The table's answer does not matter here: every instance is reached
    // through a window of its own.
    for (const AccountInstance& instance : InstancesOfAccount(instances, TableOutcome())) {
        if (instance.processId == reachedProcessId || instance.mainWindows.empty()) {
            continue;  // the one changed already, or one still starting
        }
        std::vector<const SurveyedWindow*> visible;
        for (const SurveyedWindow& window : instances.windows) {
            if (window.processId == instance.processId && window.visible) {
                visible.push_back(&window);
            }
        }
        if (visible.empty() || instance.leftover) {
            ++result.unreachable;
            continue;
        }
        const auto answering = std::find_if(visible.begin(), visible.end(),
                                            [](const SurveyedWindow* window) { return window->answers; });
        if (answering == visible.end()) {
            throw ApplicationNotResponding();
        }
        DispatchPtr application;
        HRESULT busy = RPC_E_CALL_REJECTED;
        const std::optional<WindowResult> failed = FromWorkbookWindow((*answering)->window, application, busy);
        if (!failed) {
            result.reached.push_back({instance.processId, std::move(application)});
            continue;
        }
        switch (*failed) {
        case WindowResult::Busy:
            RaiseComError(busy);
        case WindowResult::Hung:
            throw ApplicationNotResponding();
        case WindowResult::Gone:
            continue;  // closing since the survey: its list is written before the change is
        case WindowResult::Refused:
        case WindowResult::NoWorkbookWindow:
            break;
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
