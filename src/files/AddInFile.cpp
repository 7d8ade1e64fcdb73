#include "files/AddInFile.h"

#include <objbase.h>

#include <cstring>
#include <cwctype>
#include <vector>

#include "windows/Handles.h"
#include "windows/Text.h"

namespace addin {

namespace {

// Shared with everyone, so an add-in the application or an editor holds open
// can still be read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForReading(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool ReadAt(HANDLE file, LONGLONG offset, void* into, DWORD size)
{
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD read = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, into, size, &read, nullptr)
           && read == size;
}

// Opens the file to read, or only to query when reading is denied or another
// process holds it without sharing reading (an editor, a copy in progress): a
// file we may not read still exists. An open for FILE_READ_ATTRIBUTES alone
// is denied by no share mode. A directory does not open without
// FILE_FLAG_BACKUP_SEMANTICS.
HANDLE OpenAddIn(const std::wstring& path, bool& readable)
{
    readable = false;
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = OpenForReading(path);
    readable = file != INVALID_HANDLE_VALUE;
    if (!readable) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    return file;
}

// A device (NUL, COM1, CON) opens too but is no disk file. Its attributes
// alone would not tell: GetFileAttributes reports CON as an archive file.
bool IsDiskFile(const UniqueHandle& file)
{
    return file.valid() && GetFileType(file.get()) == FILE_TYPE_DISK;
}

std::optional<PeHeader> ReadPeHeader(const UniqueHandle& file)
{
    IMAGE_DOS_HEADER dos {};
    if (!file.valid() || !ReadAt(file.get(), 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE
        || dos.e_lfanew < 0) {
        return std::nullopt;
    }
    struct {
        DWORD signature;
        IMAGE_FILE_HEADER file;
    } nt {};
    if (!ReadAt(file.get(), dos.e_lfanew, &nt, sizeof nt) || nt.signature != IMAGE_NT_SIGNATURE) {
        return std::nullopt;
    }
    // A copy cut short keeps whole headers; only its length against where the
    // sections' raw data ends tells it. The section table follows the
    // optional header.
    ULONGLONG dataEnd = 0;
    if (nt.file.NumberOfSections > 0) {
        std::vector<IMAGE_SECTION_HEADER> sections(nt.file.NumberOfSections);
        const LONGLONG table = static_cast<LONGLONG>(dos.e_lfanew) + sizeof nt + nt.file.SizeOfOptionalHeader;
        if (!ReadAt(file.get(), table, sections.data(),
                    static_cast<DWORD>(sections.size() * sizeof(IMAGE_SECTION_HEADER)))) {
            return std::nullopt;
        }
        for (const IMAGE_SECTION_HEADER& section : sections) {
            if (section.SizeOfRawData != 0) {
                const ULONGLONG end = static_cast<ULONGLONG>(section.PointerToRawData) + section.SizeOfRawData;
                dataEnd = end > dataEnd ? end : dataEnd;
            }
        }
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || static_cast<ULONGLONG>(size.QuadPart) < dataEnd) {
        return std::nullopt;
    }
    return PeHeader{nt.file.Machine, nt.file.Characteristics};
}

bool EndsWithXll(const std::wstring& path)
{
    if (path.size() < 4) {
        return false;
    }
    const wchar_t* tail = path.c_str() + path.size() - 4;
    return tail[0] == L'.' && std::towlower(tail[1]) == L'x' && std::towlower(tail[2]) == L'l'
           && std::towlower(tail[3]) == L'l';
}

// The default value of a key, expanded if it is REG_EXPAND_SZ.
std::wstring DefaultValue(HKEY root, const std::wstring& subKey, REGSAM view)
{
    UniqueKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes)
        != ERROR_SUCCESS) {
        return {};
    }
    buffer.back() = L'\0';  // a stored value need not end in a terminator
    std::wstring value(buffer.data());
    if (type == REG_EXPAND_SZ) {
        const DWORD length = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::vector<wchar_t> expanded(length + 1, L'\0');
        if (length == 0 || ExpandEnvironmentStringsW(value.c_str(), expanded.data(), length + 1) == 0) {
            return {};
        }
        value = expanded.data();
    }
    return value;
}

bool IsExistingNonDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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

}  // namespace

std::wstring AbsoluteWidePath(const std::string& argument)
{
    if (argument.empty()) {
        return {};
    }
    const std::wstring wide = WideFromCodePage(argument);
    if (wide.empty()) {
        return {};
    }
    if (wide.find(L'\0') != std::wstring::npos) {
        return {};
    }
    DWORD size = MAX_PATH;
    for (;;) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return std::wstring(buffer.data(), length);
        }
        size = length + 1;
    }
}

bool IsDiskFile(const std::wstring& path)
{
    bool readable = false;
    return IsDiskFile(UniqueHandle(OpenAddIn(path, readable)));
}

std::optional<DWORD> ReadZoneId(const std::wstring& path)
{
    // Opened by name rather than found by enumerating streams: Wine keeps the
    // stream as a file of that name beside the add-in and enumerates none.
    UniqueHandle stream(OpenForReading(path + L":Zone.Identifier"));
    if (!stream.valid()) {
        return std::nullopt;
    }
    // The stream is a few lines of INI text; more than this is not one.
    char buffer[4096];
    DWORD read = 0;
    if (!ReadFile(stream.get(), buffer, sizeof buffer, &read, nullptr)) {
        return std::nullopt;
    }
    const std::string text(buffer, read);
    // Only the [ZoneTransfer] section counts, as the system reads it; a
    // ZoneId elsewhere is no mark.
    bool inZoneTransfer = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        const size_t indent = line.find_first_not_of(" \t");
        if (indent != std::string::npos && line[indent] == '[') {
            const std::string section = line.substr(indent);
            inZoneTransfer = section.size() == 14 && _strnicmp(section.c_str(), "[ZoneTransfer]", 14) == 0;
            continue;
        }
        if (!inZoneTransfer) {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.pop_back();
        }
        key.erase(0, key.find_first_not_of(" \t") == std::string::npos ? key.size() : key.find_first_not_of(" \t"));
        if (key.size() != 6 || _strnicmp(key.c_str(), "ZoneId", 6) != 0) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        const size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first);
        if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return static_cast<DWORD>(std::stoul(value));
    }
    return std::nullopt;
}

std::optional<PeHeader> ReadPeHeader(const std::wstring& path)
{
    return ReadPeHeader(UniqueHandle(OpenForReading(path)));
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
        const std::wstring command = DefaultValue(root, serverKey, view);
        if (!command.empty()) {
            return ServerExecutable(command);
        }
    }
    return {};
}

std::optional<WORD> ServerMachine(HKEY root, const std::wstring& progId)
{
    const std::wstring executable = RegisteredServerExecutable(root, progId);
    if (executable.empty()) {
        return std::nullopt;
    }
    const std::optional<PeHeader> header = ReadPeHeader(executable);
    if (!header) {
        return std::nullopt;
    }
    return header->machine;
}

AddInFileVerdict CheckAddInFile(const std::wstring& path, HKEY classesRoot, const std::wstring& progId)
{
    // One open serves the disk-file check and the header read.
    bool readable = false;
    const UniqueHandle file(OpenAddIn(path, readable));
    if (!IsDiskFile(file)) {
        return AddInFileVerdict::NotFound;
    }
    const std::optional<DWORD> zone = ReadZoneId(path);
    if (zone && (*zone == 3 || *zone == 4)) {
        return AddInFileVerdict::FromInternet;
    }
    // Headers we may not read tell nothing; the application is left to judge.
    if (!EndsWithXll(path) || !readable) {
        return AddInFileVerdict::Ok;
    }
    const std::optional<PeHeader> header = ReadPeHeader(file);
    if (!header || (header->characteristics & IMAGE_FILE_DLL) == 0) {
        return AddInFileVerdict::NotADll;
    }
    // Only the two clear cases refuse; any other machine (ARM64, ARM64EC, an
    // unknown value) on either side is left to the application.
    if (header->machine != IMAGE_FILE_MACHINE_I386 && header->machine != IMAGE_FILE_MACHINE_AMD64) {
        return AddInFileVerdict::Ok;
    }
    const std::optional<WORD> application = ServerMachine(classesRoot, progId);
    if (header->machine == IMAGE_FILE_MACHINE_I386 && application == IMAGE_FILE_MACHINE_AMD64) {
        return AddInFileVerdict::Is32BitOn64Bit;
    }
    if (header->machine == IMAGE_FILE_MACHINE_AMD64 && application == IMAGE_FILE_MACHINE_I386) {
        return AddInFileVerdict::Is64BitOn32Bit;
    }
    return AddInFileVerdict::Ok;
}

}  // namespace addin
