#pragma once

namespace addin {

// Whether this process can serve the user whose spreadsheet application a
// command is about. The handler framework asks before a command starts, so
// before COM is initialised or a window is walked; when the answer is no, the
// refusal line is printed and the command fails.

// Every command: a process in session 0 sees no user's desktop.
bool RefuseOutsideUserSession();

// The add-in commands: also refuse LocalSystem, whose own settings an add-in
// change would go to.
bool RefuseOutsideUserAccount();

}  // namespace addin
