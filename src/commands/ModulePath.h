#pragma once

#include <string>
#include <utility>

namespace addin {

struct PathParts {
    std::string directory;
    std::string name;
    std::string extension;
};

// The name of the executable's file without its extension; the system's
// word for the file, never argv[0].
std::string GetProgramName();
// The full path of the running executable; empty when the system cannot
// give it. Long paths come back whole.
std::string GetModulePath();
// Calls read with buffers of MAX_PATH and more, up to 65,536 characters,
// until the whole path fits; a path that fits none gives "".
// read behaves as GetModuleFileNameA: it gives the length written, the
// buffer size when the path was cut, and 0 on failure (then "" comes back).
using PathReader = unsigned long (*)(void* context, char* buffer, unsigned long size);
std::string ReadWholePath(PathReader read, void* context);

// The backslash is the only directory separator.
PathParts SplitPath(const std::string& path);
// Head and tail around the last separator; the whole text and "" when there
// is none. The separator belongs to neither.
std::pair<std::string, std::string> SplitAtLast(const std::string& text, char separator);

}  // namespace addin
