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
    return ReadWholePath(
        [](void*, char* buffer, unsigned long size) -> unsigned long {
            return GetModuleFileNameA(nullptr, buffer, size);
        },
        nullptr);
}

std::string ReadWholePath(PathReader read, void* context)
{
    // Start with MAX_PATH and grow while the path is cut: a run from a deep
    // folder must still show its own name. The last try is exactly the
    // largest buffer, so no doubling step overshoots or falls short of it.
    const unsigned long largestBuffer = 65536;
    for (unsigned long size = MAX_PATH;; size = size * 2 < largestBuffer ? size * 2 : largestBuffer) {
        std::vector<char> buffer(size);
        const unsigned long length = read(context, buffer.data(), size);
        if (length == 0) {
            return std::string();
        }
        if (length < size) {
            return std::string(buffer.data(), length);
        }
        if (size == largestBuffer) {
            return std::string();
        }
    }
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
