#include "files/ApplicationVersion.h"

#include <cstring>

#include "files/AddInFile.h"
#include "files/AddInList.h"
#include "files/RegisteredApplication.h"
#include "windows/Handles.h"

namespace addin {

namespace {

// The fixed part of a VS_VERSIONINFO block: its header, the key
// "VS_VERSION_INFO" and padding to 32 bits, then VS_FIXEDFILEINFO.
std::optional<WORD> MajorFromVersionInfo(const BYTE* data, DWORD size)
{
    static const wchar_t key[] = L"VS_VERSION_INFO";
    const DWORD keyOffset = 3 * sizeof(WORD);
    const DWORD valueOffset = (keyOffset + sizeof key + 3) & ~3u;
    if (size < valueOffset + sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    WORD length = 0;
    WORD valueLength = 0;
    std::memcpy(&length, data, sizeof length);
    std::memcpy(&valueLength, data + sizeof(WORD), sizeof valueLength);
    if (length > size || length < valueOffset + sizeof(VS_FIXEDFILEINFO) || valueLength < sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(data + keyOffset, key, sizeof key) != 0) {
        return std::nullopt;
    }
    VS_FIXEDFILEINFO fixed = {};
    std::memcpy(&fixed, data + valueOffset, sizeof fixed);
    if (fixed.dwSignature != 0xFEEF04BD) {
        return std::nullopt;
    }
    return HIWORD(fixed.dwFileVersionMS);
}

}  // namespace

// The resource is read from the image mapped as data: nothing of it runs, an
// image of the other bitness reads the same, and no version.dll is needed.
std::optional<WORD> ExecutableMajorVersion(const std::wstring& executable)
{
    if (executable.empty()) {
        return std::nullopt;
    }
    const UniqueModule image(LoadLibraryExW(executable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!image) {
        return std::nullopt;
    }
    // RT_VERSION, spelled wide whatever UNICODE says.
    const HRSRC resource = FindResourceW(image.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
    if (resource == nullptr) {
        return std::nullopt;
    }
    const DWORD size = SizeofResource(image.get(), resource);
    const HGLOBAL loaded = LoadResource(image.get(), resource);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) {
        return std::nullopt;
    }
    return MajorFromVersionInfo(static_cast<const BYTE*>(data), size);
}

std::wstring CheckedApplicationVersionKey(HKEY classesRoot, const std::wstring& progId)
{
    const std::wstring key = ApplicationVersionKey(classesRoot, progId);
    if (key.empty()) {
        return {};
    }
    const std::optional<WORD> major = ExecutableMajorVersion(RegisteredServerExecutable(classesRoot, progId));
    if (!major || std::to_wstring(*major) + L".0" != key) {
        return {};
    }
    return key;
}

}  // namespace addin
