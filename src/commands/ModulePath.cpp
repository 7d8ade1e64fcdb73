#include "commands/ModulePath.h"

#include <windows.h>

#include <tuple>
#include <vector>

namespace addin {

std::string GetProgramName()
{
    return SplitPath(GetModulePath()).name;
}

std::string GetModulePath()
{
    // Start with MAX_PATH and grow while the system cuts the path: a run from
    // a deep folder must still show its own name.
    const DWORD longestPath = 32768;
    for (DWORD size = MAX_PATH; size <= longestPath; size *= 2) {
        std::vector<char> buffer(size);
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) {
            return std::string();
        }
        if (length < size) {
            return std::string(buffer.data(), length);
        }
    }
    return std::string();
}

PathParts SplitPath(const std::string& path)
{
    PathParts parts;
    std::string fileName;
    std::tie(parts.directory, fileName) = SplitAtLast(path, '\\');
    if (!fileName.empty()) {
        std::tie(parts.name, parts.extension) = SplitAtLast(fileName, '.');
    }
    return parts;
}

std::pair<std::string, std::string> SplitAtLast(const std::string& text, char separator)
{
    const std::string::size_type position = text.rfind(separator);
    if (position == std::string::npos) {
        return {text, std::string()};
    }
    return {text.substr(0, position), text.substr(position + 1)};
}

}  // namespace addin
