#pragma once

namespace addin {

// The process's arguments as the run-time formed them; read-only, and valid
// for the whole run. argv[0] is the program, argv[1] the command word,
// argv[2] the command's one argument.
struct CommandLine {
    int argc;
    const char* const* argv;
};

}  // namespace addin
