#include "files/RegisteredApplication.h"

#include <objbase.h>

#include <cstring>
#include <cwctype>

#include "files/AddInList.h"
#include "files/PeImage.h"
#include "files/Reading.h"
#include "windows/Handles.h"

namespace addin {

namespace {

std::optional<PeHeader> HeaderOf(const std::optional<PeImage>& image)
{
    if (!image) {
        return std::nullopt;
    }
    return PeHeader{image->Machine(), image->Characteristics()};
}

// CreateProcess appends ".exe" to a name without an extension and tries only
// that: for "C:\Program Files\x" it tries C:\Program.exe, never C:\Program.
std::wstring WithExeIfNoExtension(const std::wstring& name)
{
    const size_t component = name.find_last_of(L"\\/");
    const size_t dot = name.find(L'.', component == std::wstring::npos ? 0 : component + 1);
    return dot == std::wstring::npos ? name + L".exe" : name;
}

// A drive path (C:\ or C:/) or a UNC or device path (\\server, \\?\).
bool IsAbsolutePath(const std::wstring& path)
{
    if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
        return true;
    }
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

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

std::optional<PeHeader> ReadPeHeader(const std::wstring& path)
{
    const UniqueHandle file(OpenForReading(path));
    return HeaderOf(PeImage::Read(file.get()));
}

std::wstring ServerExecutable(const std::wstring& command)
{
    size_t start = command.find_first_not_of(L" \t");
    if (start == std::wstring::npos) {
        return {};
    }
    // COM starts the server with no current folder of ours: a relative path
    // would be resolved against somewhere we cannot know.
    const std::wstring::size_type pathStart = command[start] == L'"' ? start + 1 : start;
    if (!IsAbsolutePath(command.substr(pathStart, 3))) {
        return {};
    }
    if (command[start] == L'"') {
        const size_t close = command.find(L'"', start + 1);
        const std::wstring quoted = command.substr(start + 1, close == std::wstring::npos ? std::wstring::npos
                                                                                          : close - start - 1);
        const std::wstring candidate = WithExeIfNoExtension(quoted);
        return IsExistingNonDirectory(candidate) ? candidate : std::wstring();
    }
    // Unquoted, a path with blanks is ambiguous; try each blank as the end,
    // shortest first, as CreateProcess does.
    size_t end = start;
    for (;;) {
        end = command.find_first_of(L" \t", end + 1);
        const std::wstring candidate = WithExeIfNoExtension(
            command.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (IsExistingNonDirectory(candidate)) {
            return candidate;
        }
        if (end == std::wstring::npos) {
            return {};
        }
    }
}

std::wstring RegisteredServerExecutable(HKEY root, const std::wstring& progId)
{
    // The class as COM resolves it for activation: on Windows the ProgID keys
    // are shared between the registry views while CLSID is not, so reading
    // the ProgID in each view ourselves would find another class than COM.
    CLSID classId = {};
    if (FAILED(CLSIDFromProgID(progId.c_str(), &classId))) {
        return {};
    }
    wchar_t text[40] = {};
    if (StringFromGUID2(classId, text, 40) == 0) {
        return {};
    }
    const std::wstring serverKey = std::wstring(L"CLSID\\") + text + L"\\LocalServer32";
    const REGSAM own = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    for (const REGSAM view : {own, other}) {
        const std::wstring command = RegistryText(root, serverKey, nullptr, view, Expansion::ByType);
        if (!command.empty()) {
            return ServerExecutable(command);
        }
    }
    return {};
}

std::optional<WORD> ExecutableMachine(const std::wstring& executable)
{
    if (executable.empty()) {
        return std::nullopt;
    }
    const std::optional<PeHeader> header = ReadPeHeader(executable);
    return header ? std::optional<WORD>(header->machine) : std::nullopt;
}

std::optional<WORD> ServerMachine(HKEY root, const std::wstring& progId)
{
    return ExecutableMachine(RegisteredServerExecutable(root, progId));
}

bool IsStorePackage(const std::wstring& application)
{
    return Lower(application).find(L"\\windowsapps\\") != std::wstring::npos;
}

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

std::wstring PolicyVersionKey(HKEY classesRoot, const std::wstring& progId)
{
    const std::optional<WORD> major = ExecutableMajorVersion(RegisteredServerExecutable(classesRoot, progId));
    if (major) {
        return std::to_wstring(*major) + L".0";
    }
    return ApplicationVersionKey(classesRoot, progId);
}

}  // namespace addin
