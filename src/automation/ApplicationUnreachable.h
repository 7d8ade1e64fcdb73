#pragma once

namespace addin {

// Raised when a user's instance shows its window but answers on none of the
// ways this process has to it. Starting a second instance then would make a
// change that the user's instance overwrites when it closes. The commands
// word the error line.
class ApplicationUnreachable final {};

}  // namespace addin
