#pragma once

namespace addin {

// Whether this process can serve the user whose spreadsheet application a
// command is about. Each command asks first, before any COM call or window
// walk; when the answer is no, the refusal line is printed and the command
// fails.

// Every command: a process in session 0 sees no user's desktop.
bool RefuseOutsideUserSession();

// The add-in commands: also refuse LocalSystem, whose own settings an add-in
// change would go to.
bool RefuseOutsideUserAccount();

}  // namespace addin
