#include "files/SameFile.h"

#include <windows.h>

#include <optional>
#include <string>

#include "windows/Handles.h"

namespace addin {

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(std::wstring_view path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    // No access asked: attributes alone can be read of a file another
    // program holds open without sharing.
    const UniqueHandle file(CreateFileW(std::wstring(path).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!file || !GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    return information;
}

}  // namespace

bool IsSameFile(std::wstring_view first, std::wstring_view second)
{
    if (CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                             static_cast<int>(second.size()), TRUE) == CSTR_EQUAL) {
        return true;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> one = FileIdentity(first);
    const std::optional<BY_HANDLE_FILE_INFORMATION> other = one ? FileIdentity(second) : std::nullopt;
    return one && other && one->dwVolumeSerialNumber == other->dwVolumeSerialNumber &&
           one->nFileIndexHigh == other->nFileIndexHigh && one->nFileIndexLow == other->nFileIndexLow;
}

}  // namespace addin
