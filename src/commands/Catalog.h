#pragma once

// What a script or an administrator reads and sets, each text once: the
// result lines as printf formats, the environment settings' names and the
// run log's field names. The code that prints, reads or writes them takes
// them from here, and the documentation's test compares its pages with the
// tables at the end, so a line or a name cannot change in one place only.
//
// To add a result line: a constant below, with its line end as printed, used
// where the line is printed, and the constant in resultLineFormats. To add a
// setting or a log field: the same with settingNames or runLogFieldNames.

namespace addin {

// Result lines. %s stands for a text the line repeats, %d for a number.
constexpr char successLine[] = "Success";
constexpr char installFailedLine[] = "Error: install failed";
constexpr char uninstallFailedLine[] = "Error: uninstall failed";
constexpr char isInstalledLine[] = "Success: add in IS installed";
constexpr char isNotInstalledLine[] = "Success: add in IS NOT installed";
constexpr char quitRequestsLine[] = "Success: %d quit requests sent";
constexpr char excelCountLine[] = "Success: Excel count is %d";
constexpr char fileNotFoundLine[] = "Error: file '%s' not found";
constexpr char fileFromInternetLine[] = "Error: file '%s' came from the internet; unblock it first";
constexpr char notADllLine[] = "Error: file '%s' is not a Windows DLL";
constexpr char is32BitOn64BitLine[] = "Error: add-in '%s' is 32-bit and Excel is 64-bit";
constexpr char is64BitOn32BitLine[] = "Error: add-in '%s' is 64-bit and Excel is 32-bit";
constexpr char missingDependencyLine[] = "Error: add-in '%s' needs '%s', which was not found";
constexpr char blockedByPolicyLine[] = "Error: add-in '%s' is blocked by Excel's policy";
constexpr char notSignedByTrustedPublisherLine[] =
    "Error: add-in '%s' is not signed by a trusted publisher, which Excel's policy requires";
constexpr char canBeInstalledLine[] = "Success: add-in '%s' can be installed";
// A failed call or walk: the system's text for its code.
constexpr char errorTextLine[] = "Error: %s\n";
// A failed walk of the windows: the same, without a line end.
constexpr char windowWalkFailedLine[] = "Error: %s";
// A call the application refused as busy until the limit ran out: the same
// text as any failed call's line, kept apart because waiting cures it. The
// bytes after the end of the text differ from errorTextLine's, so no linker
// folds the two into one address (the retry code tells the lines apart by
// address; identical read-only data may be merged, as with /OPT:ICF).
inline constexpr char busyRefusedLine[] = "Error: %s\n\0busy";
// A failure that carries no code at all.
constexpr char unspecifiedLine[] = "Error: Unspecified\n";
constexpr char unreachableLine[] =
    "Error: Excel is open but cannot be reached; run this as the same user and elevation as Excel, or close Excel\n";
inline constexpr char notRespondingLine[] =
    "Error: Excel is open but not responding; wait until it responds or close it, then run this again\n";
constexpr char sessionZeroLine[] =
    "Error: this runs in session 0, where no user's Excel is visible; run it in the user's session\n";
constexpr char localSystemLine[] = "Error: this runs as SYSTEM; add-ins belong to a user, so run it as that user\n";
// Another run of this account holds the turn for longer than the busy
// limit: nothing was changed.
inline constexpr char anotherRunLine[] =
    "Error: another run is changing Excel's add-ins; wait until it ends, then run this again\n";
// The instance this run started did not close as asked, so the change it
// holds may never reach the user's add-in list.
inline constexpr char changeNotKeptLine[] =
    "Error: the change was made, but the Excel this run started did not close and save it; run this again\n";
constexpr char versionLine[] = "addin-tool %s\n";
// Standard error's one line: the log's path, the failed call, its code and
// the system's text.
constexpr char runLogNotWrittenLine[] = "Warning: run log '%s' not written: %s failed with error %lu: %s\r\n";

// The lines that waiting cures: a run that fails with one of them ends with
// ADDIN_TOOL_RETRY_CODE's code when that is set. One constant a line; a line
// that tells of a file, a policy, the command line or the add-in's state is
// never one of them. The run is told by the format it printed last, so each
// line listed is declared inline (one address in the whole program) and is
// printed with its constant as the format.
constexpr const char* waitCuresLines[] = {
    busyRefusedLine,
    notRespondingLine,
    anotherRunLine,
    changeNotKeptLine,
};

// busyRefusedLine is errorTextLine's text, listed once through that.
constexpr const char* resultLineFormats[] = {
    successLine,          installFailedLine,    uninstallFailedLine,   isInstalledLine,
    isNotInstalledLine,   quitRequestsLine,     excelCountLine,        fileNotFoundLine,
    fileFromInternetLine, notADllLine,          is32BitOn64BitLine,    is64BitOn32BitLine,
    missingDependencyLine, blockedByPolicyLine, notSignedByTrustedPublisherLine, canBeInstalledLine,
    errorTextLine,       windowWalkFailedLine,  unspecifiedLine,       unreachableLine,
    notRespondingLine,    sessionZeroLine,      localSystemLine,       versionLine,
    runLogNotWrittenLine, anotherRunLine,       changeNotKeptLine,
};

// Environment settings.
constexpr char busyTimeoutSetting[] = "ADDIN_TOOL_BUSY_TIMEOUT";
constexpr char callTimeoutSetting[] = "ADDIN_TOOL_CALL_TIMEOUT";
constexpr char logSetting[] = "ADDIN_TOOL_LOG";
constexpr char dependencyCheckSetting[] = "ADDIN_TOOL_DEPENDENCY_CHECK";
constexpr char detectSetting[] = "ADDIN_TOOL_DETECT";
constexpr char policyCheckSetting[] = "ADDIN_TOOL_POLICY_CHECK";
constexpr char retryCodeSetting[] = "ADDIN_TOOL_RETRY_CODE";

constexpr const char* settingNames[] = {
    busyTimeoutSetting, callTimeoutSetting, logSetting, dependencyCheckSetting, detectSetting, policyCheckSetting,
    retryCodeSetting,
};

// The run log's fields, in the order a line has them.
constexpr char timeField[] = "time";
constexpr char versionField[] = "version";
constexpr char userField[] = "user";
constexpr char sessionField[] = "session";
constexpr char elevatedField[] = "elevated";
constexpr char commandLineField[] = "commandLine";
constexpr char reachedField[] = "reached";
constexpr char busyRetriesField[] = "busyRetries";
constexpr char resultField[] = "result";
constexpr char detailField[] = "detail";
constexpr char replacedField[] = "replaced";
constexpr char rolledBackField[] = "rolledBack";
constexpr char exitCodeField[] = "exitCode";
constexpr char endedInstanceField[] = "endedInstance";
constexpr char startedUnidentifiedField[] = "startedUnidentified";
constexpr char quitFailedField[] = "quitFailed";
constexpr char leftClosingField[] = "leftClosing";
constexpr char closeWaitMsField[] = "closeWaitMs";
constexpr char turnField[] = "turn";
constexpr char unreachableInstancesField[] = "unreachableInstances";
constexpr char undoneInstancesField[] = "undoneInstances";
constexpr char durationMsField[] = "durationMs";
constexpr char dependencyCheckField[] = "dependencyCheck";
constexpr char policyCheckField[] = "policyCheck";
constexpr char publisherTrustedField[] = "publisherTrusted";

constexpr const char* runLogFieldNames[] = {
    timeField,   versionField,  userField,          sessionField,    elevatedField,
    commandLineField, reachedField, busyRetriesField, resultField,   detailField,
    replacedField, rolledBackField, exitCodeField, endedInstanceField, startedUnidentifiedField, quitFailedField,
    leftClosingField, unreachableInstancesField, undoneInstancesField, closeWaitMsField, turnField,
    durationMsField, dependencyCheckField, policyCheckField, publisherTrustedField,
};

}  // namespace addin
