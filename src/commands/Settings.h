#pragma once

// The few limits a script may change through the environment; everything
// else comes from the command line.

#include <windows.h>

#include <optional>
#include <string>

namespace addin {

// How long an add-in command may wait in total on calls that a busy
// application refuses: ADDIN_TOOL_BUSY_TIMEOUT, 60 s unless set.
DWORD BusyTimeoutMs();
// How long an add-in command may run before it is ended:
// ADDIN_TOOL_CALL_TIMEOUT, 300 s unless set; 0 is no limit.
DWORD CallTimeoutMs();

// Whether xllInstall looks for the DLLs an add-in imports: off only when
// ADDIN_TOOL_DEPENDENCY_CHECK is 0 (blanks around it allowed), a way past a
// wrong refusal.
bool DependencyCheckEnabled();

// Whether xllInstall and xllCheck read the application's add-in policies and
// the signature they require: off only when ADDIN_TOOL_POLICY_CHECK is 0
// (blanks around it allowed).
bool PolicyCheckEnabled();

// Whether xllTest must ask the application even when none runs, rather than
// answer from the user's add-in list in the registry: ADDIN_TOOL_DETECT is
// "automation" (any case, blanks around it allowed). Any other value is
// ignored.
bool DetectThroughAutomationOnly();

// The exit code for a failure that waiting cures, which a deployment agent
// retries: ADDIN_TOOL_RETRY_CODE, a whole number other than 0 (a sign and
// blanks around it allowed). None when unset or anything else: 0 would turn
// a failure into a success.
std::optional<int> RetryExitCode();

// The file each run appends its line to: ADDIN_TOOL_LOG, without the
// blanks cmd may leave at its end; empty when unset (no log).
std::wstring RunLogPath();

// The variable's whole seconds in milliseconds: fallbackSeconds when it is
// unset or not a plain decimal number (blanks around it allowed); at most
// 2,147,483 s.
DWORD SecondsSettingMs(const char* variable, DWORD fallbackSeconds);

}  // namespace addin
