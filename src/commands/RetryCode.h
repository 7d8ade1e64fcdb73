#pragma once

// The exit code a run ends with when the script asked for one code for the
// failures that waiting cures: deployment agents retry an installer that
// ends with the code Windows Installer gives while another installation
// runs (1618), and fail it for good on any other failure.

namespace addin {

// exitCode, or ADDIN_TOOL_RETRY_CODE's code when that is set, exitCode is a
// failure and the line the run showed last is one of waitCuresLines.
int ExitCodeForRun(int exitCode);

}  // namespace addin
