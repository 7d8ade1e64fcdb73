#include "commands/RetryCode.h"

#include <optional>

#include "commands/ArgvHandler.h"
#include "commands/Catalog.h"
#include "commands/Output.h"
#include "commands/Settings.h"

namespace addin {

int ExitCodeForRun(int exitCode)
{
    if (exitCode != exitFailed) {
        return exitCode;
    }
    const std::optional<int> retryCode = RetryExitCode();
    if (!retryCode) {
        return exitCode;
    }
    const char* const shown = LastLineShown();
    for (const char* line : waitCuresLines) {
        if (shown == line) {
            return *retryCode;
        }
    }
    return exitCode;
}

}  // namespace addin
