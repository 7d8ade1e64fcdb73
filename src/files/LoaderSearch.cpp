#include "files/LoaderSearch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <map>
#include <set>
#include <vector>

#include "files/Reading.h"
#include "windows/Handles.h"

namespace addin {

namespace {

// How deep the add-in's own DLLs are followed (its imports are depth 1),
// and how many files are read in all.
constexpr int maxDependencyDepth = 4;
constexpr size_t maxDependencyFiles = 64;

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

std::optional<std::string> MissingDependency(const std::wstring& addInPath, const PeImage& addIn,
                                             const std::wstring& application, WORD machine)
{
    DependencySearch search(addInPath, application, machine);
    if (!search.Usable()) {
        return std::nullopt;
    }
    return search.Missing(addInPath, addIn);
}

}  // namespace addin
