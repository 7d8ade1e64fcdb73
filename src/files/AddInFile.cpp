#include "files/AddInFile.h"

#include <objbase.h>
#include <urlmon.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <map>
#include <set>
#include <vector>

#include "files/PeImage.h"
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

std::optional<PeHeader> HeaderOf(const std::optional<PeImage>& image)
{
    if (!image) {
        return std::nullopt;
    }
    return PeHeader{image->Machine(), image->Characteristics()};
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

// How a stored string's environment references are read: as its type says,
// or always (the system expands an environment's Path of either type).
enum class Expansion { ByType, Always };

// A key's string value (the default value for a null name), or empty.
std::wstring RegistryText(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view,
                          Expansion expansion)
{
    UniqueKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes)
        != ERROR_SUCCESS) {
        return {};
    }
    buffer.back() = L'\0';  // a stored value need not end in a terminator
    std::wstring value(buffer.data());
    if (type == REG_EXPAND_SZ || (expansion == Expansion::Always && value.find(L'%') != std::wstring::npos)) {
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

namespace {

// The system's reader of the mark; urlmon.h declares the interface, but not
// every import library carries the class.
const CLSID persistentZoneIdentifier = {0x0968e258, 0x16c7, 0x4dba, {0xaa, 0x86, 0x46, 0x2d, 0xd6, 0x1e, 0x31, 0xa3}};
const IID zoneIdentifierInterface = {0xcd45f185, 0x1b21, 0x48e2, {0x96, 0x7b, 0xea, 0xd7, 0x43, 0xa8, 0x91, 0x4e}};

// What the system's reader says: no mark, a zone, or nothing usable (the
// reader is missing or failed otherwise), when our own reader decides.
struct SystemZone {
    bool answered = false;
    std::optional<DWORD> zone;
};

SystemZone ReadSystemZone(const std::wstring& path)
{
    SystemZone result;
    UniqueInterface<IPersistFile> file;
    if (FAILED(CoCreateInstance(persistentZoneIdentifier, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                reinterpret_cast<void**>(file.put())))) {
        return result;
    }
    const HRESULT loaded = file.get()->Load(path.c_str(), STGM_READ);
    if (loaded == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        result.answered = true;
        return result;
    }
    UniqueInterface<IZoneIdentifier> identifier;
    if (FAILED(loaded)
        || FAILED(file.get()->QueryInterface(zoneIdentifierInterface, reinterpret_cast<void**>(identifier.put())))) {
        return result;
    }
    DWORD zone = 0;
    const HRESULT got = identifier.get()->GetId(&zone);
    if (SUCCEEDED(got)) {
        result = {true, zone};
    } else if (got == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        result.answered = true;
    } else if (got == E_ACCESSDENIED) {
        // Documented as "an untrusted zone".
        result = {true, static_cast<DWORD>(URLZONE_UNTRUSTED)};
    }
    return result;
}

// The stream is a few lines of INI text; more than this is not read.
constexpr DWORD maxZoneStreamBytes = 64 * 1024;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text)
{
    size_t first = 0;
    size_t end = text.size();
    while (first < end && IsBlank(text[first])) {
        ++first;
    }
    while (end > first && (IsBlank(text[end - 1]) || text[end - 1] == '\r')) {
        --end;
    }
    return text.substr(first, end - first);
}

}  // namespace

std::optional<DWORD> ReadZoneIdText(const std::string& bytes)
{
    // The section and key names are ASCII, so UTF-16 text is narrowed to
    // the bytes that matter; anything else cannot spell them.
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    // Only the [ZoneTransfer] section counts, as the system reads it; a
    // ZoneId elsewhere is no mark.
    bool inZoneTransfer = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = Trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            inZoneTransfer = close == 13 && _strnicmp(line.c_str(), "[ZoneTransfer]", 14) == 0;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inZoneTransfer || equals == std::string::npos) {
            continue;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        if (key.size() != 6 || _strnicmp(key.c_str(), "ZoneId", 6) != 0) {
            continue;
        }
        // The profile reader reads the number as RtlCharToInteger does in
        // base 0: an optional sign, 0x, 0o or 0b for another base, then the
        // digits the value starts with; what follows them is ignored. A
        // negative number reads as 0.
        std::string value = Trimmed(line.substr(equals + 1));
        // The string reader under it drops quotes around the whole value.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        size_t at = 0;
        bool negative = false;
        if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
            negative = value[at] == '-';
            ++at;
        }
        unsigned base = 10;
        if (at + 1 < value.size() && value[at] == '0') {
            const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(value[at + 1])));
            base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
            at += base == 10 ? 0 : 2;
        }
        DWORD zone = 0;
        for (; at < value.size(); ++at) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[at])));
            const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                                   : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                          : base;
            if (digit >= base) {
                break;
            }
            zone = zone * base + digit;
        }
        return negative ? 0 : zone;
    }
    return std::nullopt;
}

std::optional<DWORD> ReadZoneId(const std::wstring& path)
{
    const SystemZone system = ReadSystemZone(path);
    if (system.answered) {
        return system.zone;
    }
    // Opened by name rather than found by enumerating streams: Wine keeps the
    // stream as a file of that name beside the add-in and enumerates none.
    UniqueHandle stream(OpenForReading(path + L":Zone.Identifier"));
    if (!stream.valid()) {
        return std::nullopt;
    }
    std::string bytes(maxZoneStreamBytes, '\0');
    DWORD total = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(stream.get(), &bytes[total], maxZoneStreamBytes - total, &read, nullptr)) {
            return std::nullopt;
        }
        total += read;
        if (read == 0 || total == maxZoneStreamBytes) {
            break;
        }
    }
    bytes.resize(total);
    return ReadZoneIdText(bytes);
}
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

namespace {

// How deep the add-in's own DLLs are followed (its imports are depth 1),
// and how many files are read in all.
constexpr int maxDependencyDepth = 4;
constexpr size_t maxDependencyFiles = 64;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && _strnicmp(text.c_str(), prefix, length) == 0;
}

// The folder of a file; a drive's root keeps its slash.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return {};
    }
    return path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
}

std::wstring SystemFolder(UINT (WINAPI* get)(LPWSTR, UINT))
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = get(buffer, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(buffer, length);
}

// The DLL names the loader takes from KnownDLLs, lower case.
std::set<std::string> KnownDlls()
{
    std::set<std::string> names;
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                      KEY_QUERY_VALUE, key.put())
        != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0; index < 1024; ++index) {
        wchar_t name[256];
        wchar_t data[MAX_PATH + 1] = {};
        DWORD nameLength = 256;
        DWORD bytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &bytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_SUCCESS && type == REG_SZ) {
            std::string known;
            for (const wchar_t* c = data; *c != L'\0'; ++c) {
                known += static_cast<char>(*c < 0x80 ? std::towlower(*c) : L'?');
            }
            names.insert(known);
        }
    }
    return names;
}

// The folders an imported DLL is looked for in, in the loader's order; a
// DLL found in one marked readOn is the add-in's own and is read in turn.
struct SearchFolder {
    std::wstring path;
    bool readOn;
};

class DependencySearch {
public:
    DependencySearch(const std::wstring& addInPath, const std::wstring& application, WORD machine)
    {
        Add(FolderOf(addInPath), true);
        Add(FolderOf(application), true);
        if (!AddSystemFolders(machine)) {
            usable = false;
            return;
        }
        // Click-to-Run Office runs from root\Office<nn> and shows its
        // processes root\vfs as system folders, with run-time DLLs in them.
        const std::wstring officeFolder = FolderOf(application);
        const std::wstring root = FolderOf(officeFolder);
        const std::wstring lowerRoot = Lower(root);
        const std::wstring officeName =
            officeFolder.size() > root.size() + 1 ? Lower(officeFolder.substr(root.size() + 1)) : std::wstring();
        if (lowerRoot.size() >= 5 && lowerRoot.compare(lowerRoot.size() - 5, 5, L"\\root") == 0
            && officeName.compare(0, 6, L"office") == 0) {
            for (const wchar_t* folder : {L"\\vfs\\SystemX64", L"\\vfs\\SystemX86", L"\\vfs\\System",
                                          L"\\vfs\\Windows"}) {
                Add(root + folder, false);
            }
        }
        // The tool's own PATH, and the one an application started by COM
        // gets from the system, which an installer's may not match.
        std::vector<wchar_t> path(GetEnvironmentVariableW(L"PATH", nullptr, 0) + 1, L'\0');
        GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
        AddList(path.data());
        AddList(RegistryText(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                             L"Path", 0, Expansion::Always));
        AddList(RegistryText(HKEY_CURRENT_USER, L"Environment", L"Path", 0, Expansion::Always));
        known = KnownDlls();
    }

    bool Usable() const { return usable; }

    // The first DLL in import order, depth first, that no search finds.
    std::optional<std::string> Missing(const std::wstring& addInPath, const PeImage& addIn)
    {
        visited.insert(Lower(addInPath));
        return MissingBelow(addIn, 1);
    }

private:
    void Add(std::wstring folder, bool readOn)
    {
        while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
            folder.pop_back();
        }
        if (folder.empty()) {
            return;
        }
        // An offline share would stall the run, and a relative folder
        // depends on the application's current folder: what may lie there
        // is not known, so nothing is refused as missing.
        const bool unc = folder.size() >= 2 && (folder[0] == L'\\' || folder[0] == L'/')
                         && (folder[1] == L'\\' || folder[1] == L'/');
        const bool drive = folder.size() >= 3 && std::iswalpha(folder[0]) && folder[1] == L':'
                           && (folder[2] == L'\\' || folder[2] == L'/');
        if (!drive || unc || DriveType(folder[0]) == DRIVE_REMOTE) {
            unprobedFolderListed = true;
            return;
        }
        const std::wstring key = Lower(folder);
        for (const SearchFolder& listed : folders) {
            if (Lower(listed.path) == key) {
                return;
            }
        }
        folders.push_back({folder, readOn});
    }

    void AddList(const std::wstring& list)
    {
        size_t begin = 0;
        while (begin <= list.size()) {
            size_t end = list.find(L';', begin);
            if (end == std::wstring::npos) {
                end = list.size();
            }
            std::wstring folder = list.substr(begin, end - begin);
            folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
            // "C:\a; C:\b" as people write it.
            folder.erase(0, std::min(folder.find_first_not_of(L" \t"), folder.size()));
            folder.erase(std::min(folder.find_last_not_of(L" \t") + 1, folder.size()));
            Add(folder, true);
            begin = end + 1;
        }
    }

    UINT DriveType(wchar_t letter)
    {
        const wchar_t key = static_cast<wchar_t>(std::towlower(letter));
        const auto known = driveTypes.find(key);
        if (known != driveTypes.end()) {
            return known->second;
        }
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        return driveTypes[key] = GetDriveTypeW(root);
    }

    // The system folder of the add-in's bitness, System and Windows.
    bool AddSystemFolders(WORD machine)
    {
        const std::wstring windows = SystemFolder(GetSystemWindowsDirectoryW);
        BOOL underWow64 = FALSE;
        IsWow64Process(GetCurrentProcess(), &underWow64);
        const std::wstring own =
            SystemFolderForMachine(machine, {sizeof(void*) == 8, underWow64 != FALSE, windows,
                                             SystemFolder(GetSystemDirectoryW), SystemFolder(GetSystemWow64DirectoryW)});
        if (own.empty() || windows.empty()) {
            return false;
        }
        Add(own, false);
        Add(windows + L"\\System", false);
        Add(windows, false);
        return true;
    }

    std::optional<std::string> MissingBelow(const PeImage& image, int depth)
    {
        const std::optional<std::vector<std::string>> names = image.ImportNames();
        if (!names) {
            return std::nullopt;
        }
        std::optional<bool> manifest;
        for (const std::string& name : *names) {
            std::wstring readable;
            if (Found(name, readable)) {
                if (!readable.empty() && depth < maxDependencyDepth && visited.size() < maxDependencyFiles
                    && visited.insert(Lower(readable)).second) {
                    const UniqueHandle file(OpenForReading(readable));
                    const std::optional<PeImage> dependency = PeImage::Read(file.get());
                    if (dependency && dependency->Machine() == image.Machine()) {
                        if (std::optional<std::string> missing = MissingBelow(*dependency, depth + 1)) {
                            return missing;
                        }
                    }
                }
                continue;
            }
            // Side-by-side assemblies satisfy names through the manifest,
            // and only then does the loader look in WinSxS.
            if (!manifest) {
                manifest = image.ManifestNamesDependentAssembly();
            }
            if (!*manifest && !unprobedFolderListed) {
                return name;
            }
        }
        return std::nullopt;
    }

    // Whether the name is found; readable is set to the file when it lies
    // outside the system's folders.
    bool Found(const std::string& name, std::wstring& readable)
    {
        readable.clear();
        // No file name holds a control character. How the loader widens
        // bytes above ASCII (in the application's code page, not ours), or
        // treats a path in a name, is not certain enough to refuse on.
        for (const char c : name) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20) {
                return false;
            }
            if (byte > 0x7F || c == '\\' || c == '/' || c == ':') {
                return true;
            }
        }
        if (StartsWithNoCase(name, "api-ms-win-") || StartsWithNoCase(name, "ext-ms-")) {
            return true;
        }
        std::string lower;
        for (const char c : name) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The loader adds .dll to a name without an extension; a name
        // ending in a dot keeps none.
        if (lower.find('.') == std::string::npos) {
            lower += ".dll";
        } else if (lower.back() == '.') {
            return true;
        }
        if (known.count(lower) != 0) {
            return true;
        }
        const std::wstring wide(lower.begin(), lower.end());
        for (const SearchFolder& folder : folders) {
            const bool root = folder.path.back() == L'\\' || folder.path.back() == L'/';
            const std::wstring candidate = folder.path + (root ? L"" : L"\\") + wide;
            if (IsExistingNonDirectory(candidate)) {
                if (folder.readOn) {
                    readable = candidate;
                }
                return true;
            }
        }
        return false;
    }

    std::vector<SearchFolder> folders;
    std::map<wchar_t, UINT> driveTypes;
    std::set<std::string> known;
    std::set<std::wstring> visited;
    bool unprobedFolderListed = false;
    bool usable = true;
};

}  // namespace

bool IsStorePackage(const std::wstring& application)
{
    return Lower(application).find(L"\\windowsapps\\") != std::wstring::npos;
}

std::wstring SystemFolderForMachine(WORD machine, const SystemFolders& folders)
{
    if (machine == IMAGE_FILE_MACHINE_AMD64) {
        // A 32-bit process on 64-bit Windows sees System32 redirected to
        // the 32-bit folder; Sysnative is its name for the real one.
        if (folders.process64Bit) {
            return folders.system;
        }
        return folders.underWow64 && !folders.windows.empty() ? folders.windows + L"\\Sysnative" : std::wstring();
    }
    if (machine == IMAGE_FILE_MACHINE_I386) {
        // GetSystemWow64Directory fails on 32-bit Windows, whose own
        // system folder is the 32-bit one.
        return folders.systemWow64.empty() ? folders.system : folders.systemWow64;
    }
    return {};
}

AddInFileVerdict CheckAddInFile(const std::wstring& path, HKEY classesRoot, const std::wstring& progId,
                                DependencyCheck dependencies, std::string* missingDll)
{
    // One open serves the disk-file check and the image reads.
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
    const std::optional<PeImage> image = PeImage::Read(file.get());
    if (!image || (image->Characteristics() & IMAGE_FILE_DLL) == 0) {
        return AddInFileVerdict::NotADll;
    }
    // Only the two clear cases refuse; any other machine (ARM64, ARM64EC, an
    // unknown value) on either side is left to the application.
    const WORD machine = image->Machine();
    if (machine != IMAGE_FILE_MACHINE_I386 && machine != IMAGE_FILE_MACHINE_AMD64) {
        return AddInFileVerdict::Ok;
    }
    const std::wstring application = RegisteredServerExecutable(classesRoot, progId);
    const std::optional<WORD> applicationMachine = ExecutableMachine(application);
    if (machine == IMAGE_FILE_MACHINE_I386 && applicationMachine == IMAGE_FILE_MACHINE_AMD64) {
        return AddInFileVerdict::Is32BitOn64Bit;
    }
    if (machine == IMAGE_FILE_MACHINE_AMD64 && applicationMachine == IMAGE_FILE_MACHINE_I386) {
        return AddInFileVerdict::Is64BitOn32Bit;
    }
    // Without the application's real folders a refusal could be wrong.
    if (dependencies == DependencyCheck::Off || applicationMachine != machine || IsStorePackage(application)) {
        return AddInFileVerdict::Ok;
    }
    DependencySearch search(path, application, machine);
    if (!search.Usable()) {
        return AddInFileVerdict::Ok;
    }
    const std::optional<std::string> missing = search.Missing(path, *image);
    if (!missing) {
        return AddInFileVerdict::Ok;
    }
    if (missingDll != nullptr) {
        *missingDll = *missing;
    }
    return AddInFileVerdict::MissingDependency;
}

}  // namespace addin
