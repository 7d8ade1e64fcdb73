#include "files/SameFile.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "files/CanonicalPath.h"
#include "windows/Handles.h"

namespace addin {

namespace {

// Windows 8 added these; the build targets Windows 7, whose headers declare
// neither, so they are declared here as the system defines them. On Windows
// 7 the call fails and the 64-bit index serves.
const FILE_INFO_BY_HANDLE_CLASS fileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);  // FileIdInfo
struct FileIdInfo {  // FILE_ID_INFO
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];  // FILE_ID_128
};
static_assert(sizeof(FileIdInfo) == 24, "FILE_ID_INFO is 24 bytes");

bool CompareEqual(std::wstring_view first, std::wstring_view second) noexcept
{
    return CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool FileIdentity::Known() const noexcept
{
    if (volume == 0) {
        return false;
    }
    for (const unsigned char byte : id) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

std::optional<bool> SameIdentity(const FileIdentity& one, const FileIdentity& other) noexcept
{
    if (!one.Known() || !other.Known() || one.kind != other.kind) {
        return std::nullopt;
    }
    return one.volume == other.volume && one.id == other.id;
}

std::optional<FileIdentity> ReadFileIdentity(std::wstring_view path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    // No access asked: attributes alone can be read of a file another
    // program holds open without sharing.
    const UniqueHandle file(CreateFileW(std::wstring(path).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::nullopt;
    }
    FileIdentity identity;
    FileIdInfo wide = {};
    if (GetFileInformationByHandleEx(file.get(), fileIdInfoClass, &wide, sizeof wide)) {
        identity.kind = FileIdentity::Kind::Id128;
        identity.volume = wide.VolumeSerialNumber;
        std::memcpy(identity.id.data(), wide.FileId, sizeof wide.FileId);
        // A file system that answers with zeros may still give an index.
        if (identity.Known()) {
            return identity;
        }
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    identity = FileIdentity();
    identity.volume = information.dwVolumeSerialNumber;
    const unsigned long long index =
        (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    for (std::size_t i = 0; i < 8; ++i) {
        identity.id[i] = static_cast<unsigned char>(index >> (8 * i));
    }
    return identity;
}

bool IsSameFile(std::wstring_view first, std::wstring_view second)
{
    if (CompareEqual(first, second)) {
        return true;
    }
    const std::wstring one = CanonicalPath(std::wstring(first));
    const std::wstring other = CanonicalPath(std::wstring(second));
    if (CompareEqual(one, other)) {
        return true;
    }
    const std::optional<FileIdentity> oneIdentity = ReadFileIdentity(one);
    const std::optional<FileIdentity> otherIdentity = oneIdentity ? ReadFileIdentity(other) : std::nullopt;
    return oneIdentity && otherIdentity && SameIdentity(*oneIdentity, *otherIdentity) == true;
}

}  // namespace addin
