#include "files/LoaderSearch.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/Reading.h"
#include "windows/Handles.h"

namespace addin {

namespace {

// How deep the add-in's own DLLs are followed (its imports are depth 1).
constexpr int maxDependencyDepth = 4;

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

// Whether a failed probe of a path says that nothing is there. Anything
// else (access denied, a device not ready, a share that does not answer)
// leaves what lies there unknown.
bool NothingThere(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
           || error == ERROR_DIRECTORY || error == ERROR_BAD_PATHNAME;
}

// A %NAME% that expansion left as it was: the variable is not set here, and
// where it points for the application is unknown.
bool HoldsUnexpandedVariable(const std::wstring& folder)
{
    const size_t open = folder.find(L'%');
    if (open == std::wstring::npos) {
        return false;
    }
    const size_t close = folder.find(L'%', open + 1);
    return close != std::wstring::npos && close > open + 1
           && folder.find_first_of(L"\\/", open + 1) > close;
}

// A folder as names of one folder compare: lower case, one kind of slash.
std::wstring FolderKey(const std::wstring& folder)
{
    std::wstring key = Lower(folder);
    std::replace(key.begin(), key.end(), L'/', L'\\');
    return key;
}

std::wstring Expanded(const std::wstring& text)
{
    if (text.find(L'%') == std::wstring::npos) {
        return text;
    }
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::vector<wchar_t> expanded(length + 1, L'\0');
    if (length == 0 || ExpandEnvironmentStringsW(text.c_str(), expanded.data(), length + 1) == 0) {
        return text;  // left unexpanded, so it is taken as a doubt
    }
    return expanded.data();
}

bool IsSet(const wchar_t* variable)
{
    return GetEnvironmentVariableW(variable, nullptr, 0) != 0;
}

// Each reference to one variable replaced by a reference to another, its
// name compared in any case.
std::wstring WithVariable(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    const std::wstring needle = L"%" + Lower(from) + L"%";
    const std::wstring replacement = L"%" + to + L"%";
    for (size_t at = Lower(text).find(needle); at != std::wstring::npos;
         at = Lower(text).find(needle, at + replacement.size())) {
        text.replace(at, needle.size(), replacement);
    }
    return text;
}

// The folders a Path entry of the registry names. Which Program Files an
// application's environment expands %ProgramFiles% to depends on the
// bitness of the process that made that environment, not on ours or the
// application's; so an entry naming it is taken in both, the 64-bit folder
// (ProgramW6432) and the 32-bit one (ProgramFiles(x86)), where this
// system has them.
std::vector<std::wstring> RegistryEntryExpansions(const std::wstring& entry)
{
    const std::wstring lower = Lower(entry);
    if (lower.find(L"%programfiles%") == std::wstring::npos
        && lower.find(L"%commonprogramfiles%") == std::wstring::npos) {
        return {Expanded(entry)};
    }
    struct Flavour {
        const wchar_t* programFiles;
        const wchar_t* commonProgramFiles;
    };
    std::vector<std::wstring> expansions;
    for (const Flavour flavour : {Flavour{L"ProgramW6432", L"CommonProgramW6432"},
                                  Flavour{L"ProgramFiles(x86)", L"CommonProgramFiles(x86)"}}) {
        std::wstring text = entry;
        if (IsSet(flavour.programFiles)) {
            text = WithVariable(text, L"ProgramFiles", flavour.programFiles);
        }
        if (IsSet(flavour.commonProgramFiles)) {
            text = WithVariable(text, L"CommonProgramFiles", flavour.commonProgramFiles);
        }
        expansions.push_back(Expanded(text));
    }
    return expansions;
}

// The entries of a ;-separated folder list, unquoted and trimmed as people
// write them ("C:\a; C:\b").
std::vector<std::wstring> ListEntries(const std::wstring& list)
{
    std::vector<std::wstring> entries;
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(L';', begin);
        if (end == std::wstring::npos) {
            end = list.size();
        }
        std::wstring entry = list.substr(begin, end - begin);
        entry.erase(std::remove(entry.begin(), entry.end(), L'"'), entry.end());
        entry.erase(0, std::min(entry.find_first_not_of(L" \t"), entry.size()));
        entry.erase(std::min(entry.find_last_not_of(L" \t") + 1, entry.size()));
        if (!entry.empty()) {
            entries.push_back(entry);
        }
        begin = end + 1;
    }
    return entries;
}

// The folders an imported DLL is looked for in, in the loader's order. Only
// a DLL found in one marked readOn (the add-in's folder, a PATH folder) is
// the add-in's own and is read in turn; one found in the application's
// folder, a system folder or Click-to-Run's is Office's or the system's,
// already loaded or loadable from folders of their own, and counts as found.
struct SearchFolder {
    std::wstring path;
    bool readOn;
};

// What one name came to.
struct Lookup {
    bool found = false;
    std::wstring readable;  // the file to read on, when it is the add-in's own
};

class DependencySearch {
public:
    DependencySearch(const std::wstring& addInPath, const std::wstring& application, WORD machine)
        : machine(machine)
    {
        BOOL underWow64 = FALSE;
        IsWow64Process(GetCurrentProcess(), &underWow64);
        system = {sizeof(void*) == 8, underWow64 != FALSE, SystemFolder(GetSystemWindowsDirectoryW),
                  SystemFolder(GetSystemDirectoryW), SystemFolder(GetSystemWow64DirectoryW)};
        // The application's folder is Office's own even when the add-in
        // lives there too.
        const std::wstring addInFolder = FolderOf(addInPath);
        const std::wstring applicationFolder = FolderOf(application);
        Add(addInFolder, FolderKey(addInFolder) != FolderKey(applicationFolder));
        Add(applicationFolder, false);
        if (!AddSystemFolders()) {
            usable = false;
            return;
        }
        // Click-to-Run Office runs from root\Office<nn> and shows its
        // processes root\vfs as system folders, with run-time DLLs in them.
        const std::wstring root = FolderOf(applicationFolder);
        const std::wstring lowerRoot = Lower(root);
        const std::wstring officeName = applicationFolder.size() > root.size() + 1
                                            ? Lower(applicationFolder.substr(root.size() + 1))
                                            : std::wstring();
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
        for (const std::wstring& entry : ListEntries(path.data())) {
            Add(FolderAsMachineSeesIt(entry, machine, system), true);
        }
        AddRegistryPath(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
        AddRegistryPath(HKEY_CURRENT_USER, L"Environment");
        known = KnownDlls();
    }

    bool Usable() const { return usable; }

    DependencyFinding Run(const std::wstring& addInPath, const PeImage& addIn)
    {
        // With a folder listed that cannot be probed, a name found nowhere
        // else counts as found: nothing can be refused, so nothing is read.
        if (unprobedFolderListed) {
            return {};
        }
        if (stopped) {
            DependencyFinding finding;
            finding.stopped = true;
            return finding;
        }
        visited.insert(FolderKey(addInPath));
        DependencyFinding finding;
        finding.missing = MissingBelow(addIn, 1);
        finding.stopped = stopped;
        if (stopped) {
            finding.missing.reset();
        }
        return finding;
    }

private:
    void AddRegistryPath(HKEY root, const wchar_t* key)
    {
        // Expanded here, entry by entry, rather than by the registry reader:
        // some entries are taken in two expansions.
        const std::wstring value = RegistryText(root, key, L"Path", 0, Expansion::Never);
        if (value.size() > maxPathValueLength) {
            stopped = true;
            return;
        }
        for (const std::wstring& entry : ListEntries(value)) {
            for (const std::wstring& expansion : RegistryEntryExpansions(entry)) {
                // A variable may hold several folders.
                for (const std::wstring& folder : ListEntries(expansion)) {
                    Add(FolderAsMachineSeesIt(folder, machine, system), true);
                }
            }
        }
    }

    void Add(std::wstring folder, bool readOn)
    {
        if (unprobedFolderListed || stopped) {
            return;  // nothing will be probed
        }
        while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
            folder.pop_back();
        }
        if (folder.empty()) {
            return;
        }
        const std::wstring key = FolderKey(folder);
        if (!listed.insert(key).second) {
            return;
        }
        // What may lie in a folder that cannot be probed is not known, so
        // nothing is refused as missing: a network folder (an offline share
        // would stall the run), a relative one (it depends on the
        // application's current folder), a drive this run cannot see (a
        // mapped drive of another logon session, as an elevated installer
        // meets the user's), a variable not set here.
        const bool drive = folder.size() >= 3 && std::iswalpha(folder[0]) && folder[1] == L':'
                           && (folder[2] == L'\\' || folder[2] == L'/');
        if (!drive || HoldsUnexpandedVariable(folder)) {
            unprobedFolderListed = true;
            return;
        }
        const UINT type = DriveType(folder[0]);
        if (type == DRIVE_REMOTE || type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) {
            unprobedFolderListed = true;
            return;
        }
        if (probes == maxDependencyProbes) {
            stopped = true;
            return;
        }
        ++probes;
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!NothingThere(GetLastError())) {
                unprobedFolderListed = true;
            }
            return;  // a folder that is not there holds nothing
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            folders.push_back({folder, readOn});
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
    bool AddSystemFolders()
    {
        const std::wstring& windows = system.windows;
        const std::wstring own = SystemFolderForMachine(machine, system);
        if (own.empty() || windows.empty()) {
            return false;
        }
        // Every system folder of Windows holds kernel32.dll; one that does
        // not (a Wine prefix without its 32-bit half) is not that machine's
        // system, and what the add-in would find there is unknown.
        const DWORD kernel32 = GetFileAttributesW((own + L"\\kernel32.dll").c_str());
        if (kernel32 == INVALID_FILE_ATTRIBUTES || (kernel32 & FILE_ATTRIBUTE_DIRECTORY) != 0) {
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
            const Lookup& lookup = Find(name);
            if (stopped) {
                return std::nullopt;
            }
            if (lookup.found) {
                if (!lookup.readable.empty() && depth < maxDependencyDepth
                    && visited.insert(FolderKey(lookup.readable)).second) {
                    if (filesRead == maxDependencyFiles) {
                        stopped = true;
                        return std::nullopt;
                    }
                    ++filesRead;
                    const UniqueHandle file(OpenForReading(lookup.readable));
                    const std::optional<PeImage> dependency = PeImage::Read(file.get());
                    if (dependency && dependency->Machine() == image.Machine()) {
                        std::optional<std::string> missing = MissingBelow(*dependency, depth + 1);
                        if (missing || stopped) {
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
            if (!*manifest) {
                return name;
            }
        }
        return std::nullopt;
    }

    // The name looked up once in a run: a DLL imported by several files is
    // not searched for again.
    const Lookup& Find(const std::string& name)
    {
        std::string lower;
        for (const char c : name) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto cached = lookups.find(lower);
        if (cached != lookups.end()) {
            return cached->second;
        }
        Lookup lookup = Search(lower);
        if (stopped) {
            static const Lookup none;
            return none;
        }
        return lookups.emplace(lower, std::move(lookup)).first->second;
    }

    Lookup Search(std::string lower)
    {
        // No file name holds a control character. How the loader widens
        // bytes above ASCII (in the application's code page, not ours), or
        // treats a path in a name, is not certain enough to refuse on.
        for (const char c : lower) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20) {
                return {};
            }
            if (byte > 0x7F || c == '\\' || c == '/' || c == ':') {
                return {true, {}};
            }
        }
        // The loader resolves every name with either prefix as an API set,
        // whatever follows.
        if (lower.compare(0, 4, "api-") == 0 || lower.compare(0, 4, "ext-") == 0) {
            return {true, {}};
        }
        // The loader adds .dll to a name without an extension; a name
        // ending in a dot keeps none.
        if (lower.find('.') == std::string::npos) {
            lower += ".dll";
        } else if (lower.back() == '.') {
            return {true, {}};
        }
        if (known.count(lower) != 0) {
            return {true, {}};
        }
        const std::wstring wide(lower.begin(), lower.end());
        for (const SearchFolder& folder : folders) {
            if (probes == maxDependencyProbes) {
                stopped = true;
                return {};
            }
            ++probes;
            const bool root = folder.path.back() == L'\\' || folder.path.back() == L'/';
            const std::wstring candidate = folder.path + (root ? L"" : L"\\") + wide;
            const DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (!NothingThere(GetLastError())) {
                    return {true, {}};  // unknown there, so not missing
                }
                continue;
            }
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return {true, folder.readOn ? candidate : std::wstring()};
            }
        }
        return {};
    }

    const WORD machine;
    SystemFolders system;
    std::vector<SearchFolder> folders;
    std::unordered_set<std::wstring> listed;  // every folder met, by FolderKey
    std::unordered_map<wchar_t, UINT> driveTypes;
    std::set<std::string> known;
    std::unordered_map<std::string, Lookup> lookups;  // by lower-case name
    std::unordered_set<std::wstring> visited;         // files read, by FolderKey
    size_t filesRead = 0;
    size_t probes = 0;
    bool stopped = false;
    bool unprobedFolderListed = false;
    bool usable = true;
};

}  // namespace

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

std::wstring FolderAsMachineSeesIt(const std::wstring& folder, WORD machine, const SystemFolders& folders)
{
    if (folders.windows.empty()) {
        return folder;
    }
    const std::wstring system32 = FolderKey(folders.windows + L"\\System32");
    const std::wstring key = FolderKey(folder);
    if (key.compare(0, system32.size(), system32) != 0
        || (key.size() > system32.size() && key[system32.size()] != L'\\')) {
        return folder;
    }
    const std::wstring rest = key.substr(system32.size());
    for (const wchar_t* exempt : {L"\\catroot", L"\\catroot2", L"\\driverstore", L"\\drivers\\etc", L"\\logfiles",
                                  L"\\spool"}) {
        const std::wstring under(exempt);
        if (rest.compare(0, under.size(), under) == 0
            && (rest.size() == under.size() || rest[under.size()] == L'\\')) {
            return folder;
        }
    }
    const std::wstring seen = SystemFolderForMachine(machine, folders);
    return seen.empty() ? folder : seen + folder.substr(system32.size());
}

DependencyFinding FindMissingDependency(const std::wstring& addInPath, const PeImage& addIn,
                                        const std::wstring& application, WORD machine)
{
    DependencySearch search(addInPath, application, machine);
    if (!search.Usable()) {
        return {};
    }
    return search.Run(addInPath, addIn);
}

}  // namespace addin
