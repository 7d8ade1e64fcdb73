#pragma once

namespace addin {

// Raised when a user's instance shows its window but its thread has read no
// messages for as long as the tool waits for a busy one: a call to it would
// hang until the run's time limit, and starting a second instance beside it
// would make a change that the user's instance overwrites when it closes.
// The commands word the error line.
class ApplicationNotResponding final {};

}  // namespace addin
