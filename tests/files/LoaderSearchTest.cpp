// Where the loader looks for an add-in's DLLs, on real DLLs built for the
// test placed in folders of each kind; and hostile import tables patched
// into a real add-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <winioctl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/AddInFile.h"
#include "files/FileCheckFixtures.h"
#include "files/LoaderSearch.h"
#include "files/PeImage.h"
#include "windows/Text.h"
#include "support/Environment.h"

namespace addin {
namespace {

// ---- The DLLs an add-in imports ----

// The dependent add-in's DLLs as built, for its bitness.
std::string DependencyDll(bool x86, const char* name)
{
    return BinDir() + (x86 ? "\\dependencies-x86\\" : "\\dependencies\\") + name;
}

// The image's bytes with one import name replaced (the new one no longer).
std::string WithImportRenamed(std::string image, const std::string& from, const std::string& to)
{
    const std::string needle = from + '\0';
    const size_t at = image.find(needle);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_LE(to.size(), from.size()) << to;
    if (at != std::string::npos && to.size() <= from.size()) {
        image.replace(at, needle.size(), to + std::string(needle.size() - to.size(), '\0'));
    }
    return image;
}

// Where each DLL goes, and which application is registered.
struct Layout {
    std::wstring root;     // everything of one case lives below it
    std::wstring addIn;    // the add-in's path
    std::wstring application;  // the registered executable; empty: none
};

enum class Dlls { Beside, BesideDependencyOnly, None, InApplicationFolder, DependencyOnlyInApplicationFolder, InPathFolder };

struct DependencyCase {
    const char* label;
    const char* addIn;  // Dependent.xll, Dependent-x86.xll, Demo.xll, DependentManifest.xll
    Dlls dlls;
    // Anything else the case sets up: folders, registry values, renamed
    // imports; undone by the returned function.
    std::function<std::function<void()>(Layout&)> arrange;
    AddInFileVerdict expected;
    const char* missing;  // the name the refusal gives
    bool wineOnly = false;  // arranged through Wine's own interfaces
};

void PrintTo(const DependencyCase& c, std::ostream* out)
{
    *out << c.label;
}

std::function<void()> Nothing(Layout&)
{
    return [] {};
}

// Puts a copy of each of the DLLs into a folder, and takes it out again.
std::function<void()> PlaceDlls(const std::wstring& folder, bool x86)
{
    std::vector<std::wstring> placed;
    for (const char* name : {"addin-test-dependency.dll", "addin-test-leaf.dll"}) {
        const std::wstring target = folder + L"\\" + WideFromCodePage(name);
        EXPECT_TRUE(CopyFileW(WideFromCodePage(DependencyDll(x86, name)).c_str(), target.c_str(), FALSE)) << ToUtf8(target);
        placed.push_back(target);
    }
    return [placed] {
        for (const std::wstring& file : placed) {
            DeleteFileW(file.c_str());
        }
    };
}

std::wstring SystemFolderOf(UINT (WINAPI* get)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH] = {};
    get(folder, MAX_PATH);
    return folder;
}

// The DLLs in a system folder, which the prefix may not have made (Wine
// makes no SysWOW64 where it cannot run 32-bit programs); both are taken
// away again.
std::function<void()> PlaceDllsInSystemFolder(const std::wstring& folder, bool x86)
{
    const bool made = CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
    const std::function<void()> removeDlls = PlaceDlls(folder, x86);
    return [removeDlls, made, folder] {
        removeDlls();
        if (made) {
            RemoveDirectoryW(folder.c_str());
        }
    };
}

// Sets a registry string value until the returned function puts back what
// was there.
std::function<void()> SetRegistryString(HKEY root, const std::wstring& key, const std::wstring& name,
                                        const std::wstring& value)
{
    HKEY handle = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS)
        << ToUtf8(key);
    DWORD type = 0;
    DWORD bytes = 0;
    std::vector<BYTE> previous;
    const bool had = RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS;
    if (had) {
        previous.resize(bytes);
        RegQueryValueExW(handle, name.c_str(), nullptr, &type, previous.data(), &bytes);
    }
    RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return [handle, name, had, type, previous] {
        if (had) {
            RegSetValueExW(handle, name.c_str(), 0, type, previous.data(), static_cast<DWORD>(previous.size()));
        } else {
            RegDeleteValueW(handle, name.c_str());
        }
        RegCloseKey(handle);
    };
}

const wchar_t knownDllsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs";

// The add-in with its import of its own DLL renamed.
std::function<std::function<void()>(Layout&)> ImportRenamed(const char* to)
{
    return [to](Layout& layout) {
        const std::string image = ReadBytes(ToUtf8(layout.addIn));
        WriteWide(layout.addIn, WithImportRenamed(image, "addin-test-dependency.dll", to));
        return std::function<void()>([] {});
    };
}

// A chain of the add-in's own DLLs beside it, each importing the next:
// addin-test-dependency.dll (depth 1), chain2.dll, ... up to the one named
// last, which is left out.
std::function<std::function<void()>(Layout&)> Chain(int missingDepth)
{
    return [missingDepth](Layout& layout) {
        const std::wstring folder = layout.addIn.substr(0, layout.addIn.find_last_of(L'\\'));
        const std::string dependency = ReadBytes(DependencyDll(false, "addin-test-dependency.dll"));
        for (int depth = 1; depth < missingDepth; ++depth) {
            const std::string name = depth == 1 ? "addin-test-dependency.dll" : "chain" + std::to_string(depth) + ".dll";
            const std::string next = "chain" + std::to_string(depth + 1) + ".dll";
            WriteWide(folder + L"\\" + WideFromCodePage(name), WithImportRenamed(dependency, "addin-test-leaf.dll", next));
        }
        return std::function<void()>([] {});
    };
}

// The tool's PATH set for one case (after the one every case sets).
std::function<std::function<void()>(Layout&)> OnPath(const std::string& path)
{
    return [path](Layout&) {
        auto set = std::make_shared<test::ScopedEnvironmentVariable>("PATH", path.c_str());
        return std::function<void()>([set] {});
    };
}

bool IsWine()
{
    return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
}

// A drive letter that names nothing here, as a mapped drive of another
// logon session looks to an elevated run.
wchar_t UnusedDriveLetter()
{
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        if ((used & (1u << (letter - L'A'))) == 0 && GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
            return letter;
        }
    }
    ADD_FAILURE() << "no drive letter is free";
    return L'Y';
}

// Wine's mount manager defines a drive letter for a Unix folder with a
// drive type of our choosing, as winecfg does; a folder of none removes it.
// Its request, as Wine 8 lays it out.
struct WineUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};

bool DefineWineDrive(wchar_t letter, const std::string& unixFolder, UINT type)
{
    std::string request(sizeof(WineUnixDrive), '\0');
    WineUnixDrive drive {};
    drive.type = type;
    drive.letter = letter;
    if (!unixFolder.empty()) {
        drive.mountPointOffset = sizeof drive;
        request += unixFolder + '\0';
    }
    drive.size = static_cast<ULONG>(request.size());
    std::memcpy(&request[0], &drive, sizeof drive);
    const UniqueHandle manager(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD defineUnixDrive = CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
    DWORD returned = 0;
    return manager.valid()
           && DeviceIoControl(manager.get(), defineUnixDrive, &request[0], static_cast<DWORD>(request.size()),
                              nullptr, 0, &returned, nullptr);
}

// A network drive holding an empty folder, on the tool's PATH: probed, it
// would hold nothing, and the add-in would be refused.
std::function<void()> NetworkDriveOnPath(Layout& layout)
{
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const std::wstring share = FreshFolder(layout.root + L"\\share");
    char* unixShare = unixName(share.c_str());
    const wchar_t letter = UnusedDriveLetter();
    EXPECT_TRUE(unixShare != nullptr && DefineWineDrive(letter, unixShare, DRIVE_REMOTE));
    HeapFree(GetProcessHeap(), 0, unixShare);
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    EXPECT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOTE)) << "the drive is not a network drive";
    const std::string drive = ToUtf8(std::wstring(1, letter)) + ":";
    auto path = std::make_shared<test::ScopedEnvironmentVariable>(
        "PATH", ("C:\\windows\\system32;" + drive + "\\").c_str());
    return [path, letter] { DefineWineDrive(letter, std::string(), DRIVE_REMOTE); };
}

std::wstring EnvironmentValue(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    EXPECT_GT(length, 0u) << ToUtf8(name) << " is not set";
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// The user's registry Path naming a folder under %<variable>%, and the DLLs
// in that folder as the variable where names it (ProgramW6432 or
// ProgramFiles(x86)); all taken away again.
std::function<std::function<void()>(Layout&)> RegistryPathUnder(const wchar_t* variable, const wchar_t* where)
{
    return [variable, where](Layout& layout) {
        const std::wstring name = L"addin-tool-test-" + layout.root.substr(layout.root.find_last_of(L'\\') + 1);
        const std::wstring folder = MadeFolder(EnvironmentValue(where) + L"\\" + name);
        const auto removeDlls = PlaceDlls(folder, false);
        const auto restore = SetRegistryString(HKEY_CURRENT_USER, L"Environment", L"Path",
                                               std::wstring(L"%") + variable + L"%\\" + name);
        return std::function<void()>([removeDlls, restore, folder] {
            restore();
            removeDlls();
            RemoveDirectoryW(folder.c_str());
        });
    };
}

// The add-in's manifest rewritten in place, in another encoding, shorter
// than the one built and padded with what the encoding reads as nothing.
std::function<std::function<void()>(Layout&)> ManifestEncoded(const std::string& byteOrderMark, bool utf16,
                                                             bool bigEndian)
{
    return [byteOrderMark, utf16, bigEndian](Layout& layout) {
        std::string image = ReadBytes(ToUtf8(layout.addIn));
        const std::string text =
            "<assembly><dependency><dependentAssembly/></dependency></assembly>";
        std::string encoded = byteOrderMark;
        for (const char c : text) {
            if (!utf16) {
                encoded += c;
            } else if (bigEndian) {
                encoded += std::string(1, '\0') + c;
            } else {
                encoded += std::string(1, c) + '\0';
            }
        }
        const size_t begin = image.find("<?xml");
        const std::string last = "</assembly>";
        const size_t end = image.find(last, begin) + last.size();
        EXPECT_NE(begin, std::string::npos);
        EXPECT_LE(encoded.size(), end - begin) << "the built manifest is shorter than its rewrite";
        if (begin != std::string::npos && encoded.size() <= end - begin) {
            encoded.resize(end - begin, utf16 ? '\0' : ' ');
            image.replace(begin, encoded.size(), encoded);
        }
        WriteWide(layout.addIn, image);
        return std::function<void()>([] {});
    };
}

struct ImageView {
    std::string bytes;
    IMAGE_NT_HEADERS64* nt() { return reinterpret_cast<IMAGE_NT_HEADERS64*>(&bytes[reinterpret_cast<IMAGE_DOS_HEADER*>(&bytes[0])->e_lfanew]); }
    IMAGE_SECTION_HEADER* sections() { return IMAGE_FIRST_SECTION(nt()); }
    IMAGE_DATA_DIRECTORY& imports() { return nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT]; }
    // The section holding rva, and its file offset.
    IMAGE_SECTION_HEADER* SectionOf(DWORD rva)
    {
        for (WORD i = 0; i < nt()->FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER* section = sections() + i;
            if (rva >= section->VirtualAddress && rva - section->VirtualAddress < section->SizeOfRawData) {
                return section;
            }
        }
        return nullptr;
    }
    IMAGE_SECTION_HEADER* Section(const char* name)
    {
        for (WORD i = 0; i < nt()->FileHeader.NumberOfSections; ++i) {
            if (std::strncmp(reinterpret_cast<const char*>(sections()[i].Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0) {
                return sections() + i;
            }
        }
        return nullptr;
    }
    size_t Offset(DWORD rva)
    {
        IMAGE_SECTION_HEADER* section = SectionOf(rva);
        return section == nullptr ? std::string::npos : section->PointerToRawData + (rva - section->VirtualAddress);
    }
};

// The add-in with the import descriptor of its own DLL left without an
// address table (FirstThunk 0).
std::function<void()> ItsDllsDescriptorWithoutAnAddressTable(Layout& layout)
{
    ImageView image{ReadBytes(ToUtf8(layout.addIn))};
    bool patched = false;
    for (DWORD rva = image.imports().VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(&image.bytes[image.Offset(rva)]);
        if (descriptor->Name == 0) {
            break;
        }
        if (std::strcmp(&image.bytes[image.Offset(descriptor->Name)], "addin-test-dependency.dll") == 0) {
            descriptor->FirstThunk = 0;
            patched = true;
        }
    }
    EXPECT_TRUE(patched);
    WriteWide(layout.addIn, image.bytes);
    return [] {};
}

// The DLLs in a folder below a system folder (made for the case, with
// whatever above it was missing), and the tool's PATH naming that folder
// below System32, as an installer writes it.
std::function<std::function<void()>(Layout&)> SystemSubfolderOnPath(UINT (WINAPI* holder)(LPWSTR, UINT),
                                                                     const std::wstring& subfolder, bool x86)
{
    return [holder, subfolder, x86](Layout&) {
        std::vector<std::wstring> made;
        std::wstring folder = SystemFolderOf(holder);
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            made.push_back(folder);
        }
        for (size_t start = 0; start < subfolder.size();) {
            size_t end = subfolder.find(L'\\', start);
            if (end == std::wstring::npos) {
                end = subfolder.size();
            }
            folder += L"\\" + subfolder.substr(start, end - start);
            if (CreateDirectoryW(folder.c_str(), nullptr)) {
                made.push_back(folder);
            }
            start = end + 1;
        }
        const std::function<void()> removeDlls = PlaceDlls(folder, x86);
        auto path = std::make_shared<test::ScopedEnvironmentVariable>(
            "PATH", ("C:\\windows\\system32;C:\\windows\\system32\\" + ToUtf8(subfolder)).c_str());
        return std::function<void()>([removeDlls, made, path] {
            removeDlls();
            for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
                RemoveDirectoryW(folder->c_str());
            }
        });
    };
}

const DependencyCase dependencyCases[] = {
    {"DemoImportsOnlySystemDlls", "Demo.xll", Dlls::None, Nothing, AddInFileVerdict::Ok, ""},
    {"DllsBesideTheAddIn", "Dependent.xll", Dlls::Beside, Nothing, AddInFileVerdict::Ok, ""},
    {"DllsInAFolderOnPath", "Dependent.xll", Dlls::InPathFolder, Nothing, AddInFileVerdict::Ok, ""},
    {"DllsBesideTheApplication", "Dependent.xll", Dlls::InApplicationFolder, Nothing, AddInFileVerdict::Ok, ""},
    {"DllMissing", "Dependent.xll", Dlls::None, Nothing, AddInFileVerdict::MissingDependency,
     "addin-test-dependency.dll"},
    {"ItsOwnDllImportsAMissingOne", "Dependent.xll", Dlls::BesideDependencyOnly, Nothing,
     AddInFileVerdict::MissingDependency, "addin-test-leaf.dll"},
    {"ApiSetName", "Dependent.xll", Dlls::None, ImportRenamed("api-ms-win-core-xy-l1.dll"), AddInFileVerdict::Ok,
     ""},
    {"ExtensionApiSetName", "Dependent.xll", Dlls::None, ImportRenamed("ext-ms-win-xyz-l1-1-0.dll"),
     AddInFileVerdict::Ok, ""},
    {"KnownDllName", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         ImportRenamed("addin-known-test.dll")(layout);
         return SetRegistryString(HKEY_LOCAL_MACHINE, knownDllsKey, L"addin-known-test", L"ADDIN-KNOWN-TEST.DLL");
     },
     AddInFileVerdict::Ok, ""},
    {"UnknownRenamedName", "Dependent.xll", Dlls::None, ImportRenamed("addin-known-test.dll"),
     AddInFileVerdict::MissingDependency, "addin-known-test.dll"},
    {"X86AddInItsDllsInThe32BitSystemFolder", "Dependent-x86.xll", Dlls::None,
     [](Layout&) { return PlaceDllsInSystemFolder(SystemFolderOf(GetSystemWow64DirectoryW), true); }, AddInFileVerdict::Ok, ""},
    {"X64AddInItsDllsInThe32BitSystemFolder", "Dependent.xll", Dlls::None,
     [](Layout&) { return PlaceDllsInSystemFolder(SystemFolderOf(GetSystemWow64DirectoryW), false); },
     AddInFileVerdict::MissingDependency, "addin-test-dependency.dll"},
    {"X64AddInItsDllsInThe64BitSystemFolder", "Dependent.xll", Dlls::None,
     [](Layout&) { return PlaceDllsInSystemFolder(SystemFolderOf(GetSystemDirectoryW), false); }, AddInFileVerdict::Ok, ""},
    {"ClickToRunVirtualSystemFolder", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         layout.application = layout.root + L"\\Microsoft Office\\root\\Office16\\EXCEL.EXE";
         return PlaceDlls(FreshFolder(layout.root + L"\\Microsoft Office\\root\\vfs\\SystemX64"), false);
     },
     AddInFileVerdict::Ok, ""},
    {"VfsFolderOfAnApplicationNotInstalledByClickToRun", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         layout.application = layout.root + L"\\Microsoft Office\\Office16\\EXCEL.EXE";
         return PlaceDlls(FreshFolder(layout.root + L"\\Microsoft Office\\vfs\\SystemX64"), false);
     },
     AddInFileVerdict::MissingDependency, "addin-test-dependency.dll"},
    {"AFolderInTheUsersEnvironmentPath", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         const std::wstring folder = FreshFolder(layout.root + L"\\user path");
         const auto removeDlls = PlaceDlls(folder, false);
         const auto restore = SetRegistryString(HKEY_CURRENT_USER, L"Environment", L"Path",
                                                L"C:\\nowhere;\"" + folder + L"\"");
         return std::function<void()>([removeDlls, restore] {
             restore();
             removeDlls();
         });
     },
     AddInFileVerdict::Ok, ""},
    {"ANetworkFolderOnPath", "Dependent.xll", Dlls::None,
     [](Layout&) {
         auto path = std::make_shared<test::ScopedEnvironmentVariable>("PATH", "C:\\windows\\system32;\\\\nohost\\share");
         return std::function<void()>([path] {});
     },
     AddInFileVerdict::Ok, ""},
    {"AManifestNamingADependentAssembly", "DependentManifest.xll", Dlls::None, Nothing, AddInFileVerdict::Ok, ""},
    {"ApplicationUnknown", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         layout.application.clear();
         return std::function<void()>([] {});
     },
     AddInFileVerdict::Ok, ""},
    {"ApplicationAStorePackage", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         layout.application = layout.root + L"\\WindowsApps\\Microsoft.Office.Desktop.Excel_16.0_x64\\Office16\\EXCEL.EXE";
         return std::function<void()>([] {});
     },
     AddInFileVerdict::Ok, ""},
    {"MissingAtDepth4", "Dependent.xll", Dlls::None, Chain(4), AddInFileVerdict::MissingDependency, "chain4.dll"},
    {"MissingAtDepth5", "Dependent.xll", Dlls::None, Chain(5), AddInFileVerdict::Ok, ""},
    // Office's own DLLs are loaded from folders of its own (or already
    // loaded): one beside the application is not read on, even where the
    // add-in lives there too.
    {"AnApplicationFolderDllWhoseImportIsFoundNowhere", "Dependent.xll", Dlls::DependencyOnlyInApplicationFolder,
     Nothing, AddInFileVerdict::Ok, ""},
    {"TheAddInInTheApplicationFolder", "Dependent.xll", Dlls::BesideDependencyOnly,
     [](Layout& layout) {
         layout.application = layout.addIn.substr(0, layout.addIn.find_last_of(L'\\')) + L"\\EXCEL.EXE";
         return std::function<void()>([] {});
     },
     AddInFileVerdict::Ok, ""},
    // Folders that cannot be probed: while one is listed, nothing is missing.
    {"ANoRootDriveOnPath", "Dependent.xll", Dlls::None,
     [](Layout& layout) {
         const std::string drive = ToUtf8(std::wstring(1, UnusedDriveLetter())) + ":";
         return OnPath("C:\\windows\\system32;" + drive + "\\vendor\\bin")(layout);
     },
     AddInFileVerdict::Ok, ""},
    {"ANetworkDriveOnPath", "Dependent.xll", Dlls::None, NetworkDriveOnPath, AddInFileVerdict::Ok, "", true},
    // Named so that, read as a drive, it would name one that is there:
    // only its being relative makes it a doubt.
    {"ARelativeFolderOnPath", "Dependent.xll", Dlls::None, OnPath("C:\\windows\\system32;Common\\bin"),
     AddInFileVerdict::Ok, ""},
    {"AnUnexpandedVariableOnPath", "Dependent.xll", Dlls::None,
     OnPath("C:\\windows\\system32;C:\\%ADDIN_TOOL_TEST_UNSET%\\bin"), AddInFileVerdict::Ok, ""},
    {"AFolderOnPathThatIsNotThere", "Dependent.xll", Dlls::None, OnPath("C:\\windows\\system32;C:\\nowhere\\bin"),
     AddInFileVerdict::MissingDependency, "addin-test-dependency.dll"},
    // Both expansions of the registry's %ProgramFiles%, whatever ours is.
    {"AProgramFilesEntryItsDllsInThe64BitFolder", "Dependent.xll", Dlls::None,
     RegistryPathUnder(L"ProgramFiles", L"ProgramW6432"), AddInFileVerdict::Ok, ""},
    {"AProgramFilesEntryItsDllsInThe32BitFolder", "Dependent.xll", Dlls::None,
     RegistryPathUnder(L"ProgramFiles", L"ProgramFiles(x86)"), AddInFileVerdict::Ok, ""},
    {"ACommonProgramFilesEntryItsDllsInThe32BitFolder", "Dependent.xll", Dlls::None,
     RegistryPathUnder(L"CommonProgramFiles", L"CommonProgramFiles(x86)"), AddInFileVerdict::Ok, ""},
    {"AnApiSetNameOfAnotherFamily", "Dependent.xll", Dlls::None, ImportRenamed("API-Contoso-l1-1-0.dll"),
     AddInFileVerdict::Ok, ""},
    {"AnExtensionApiSetNameOfAnotherFamily", "Dependent.xll", Dlls::None, ImportRenamed("EXT-contoso-l1-1-0.dll"),
     AddInFileVerdict::Ok, ""},
    {"AManifestInUtf16", "DependentManifest.xll", Dlls::None, ManifestEncoded("\xFF\xFE", true, false),
     AddInFileVerdict::Ok, ""},
    {"AManifestInUtf16BigEndian", "DependentManifest.xll", Dlls::None, ManifestEncoded("\xFE\xFF", true, true),
     AddInFileVerdict::Ok, ""},
    {"AManifestInUtf16WithoutByteOrderMark", "DependentManifest.xll", Dlls::None, ManifestEncoded("", true, false),
     AddInFileVerdict::Ok, ""},
    {"AManifestInUtf8WithByteOrderMark", "DependentManifest.xll", Dlls::None,
     ManifestEncoded("\xEF\xBB\xBF", false, false), AddInFileVerdict::Ok, ""},
    {"ADescriptorWithoutAnAddressTable", "Dependent.xll", Dlls::None, ItsDllsDescriptorWithoutAnAddressTable,
     AddInFileVerdict::Ok, ""},
    // A PATH folder below System32 as the add-in's process sees it: a
    // 32-bit one is redirected to SysWOW64, except in the folders the
    // redirector leaves alone.
    {"X86AddInPathNamesAFolderOfSystem32ItsDllsInThe32BitOne", "Dependent-x86.xll", Dlls::None,
     SystemSubfolderOnPath(GetSystemWow64DirectoryW, L"addin-test-vendor", true), AddInFileVerdict::Ok, ""},
    {"X64AddInPathNamesAFolderOfSystem32ItsDllsInThe32BitOne", "Dependent.xll", Dlls::None,
     SystemSubfolderOnPath(GetSystemWow64DirectoryW, L"addin-test-vendor", false),
     AddInFileVerdict::MissingDependency, "addin-test-dependency.dll"},
    {"X64AddInPathNamesAFolderOfSystem32ItsDllsThere", "Dependent.xll", Dlls::None,
     SystemSubfolderOnPath(GetSystemDirectoryW, L"addin-test-vendor", false), AddInFileVerdict::Ok, ""},
    {"X86AddInPathNamesAnExemptFolderOfSystem32ItsDllsInThe32BitOne", "Dependent-x86.xll", Dlls::None,
     SystemSubfolderOnPath(GetSystemWow64DirectoryW, L"spool\\addin-test-vendor", true),
     AddInFileVerdict::MissingDependency, "addin-test-dependency.dll"},
    {"X86AddInPathNamesAnExemptFolderOfSystem32ItsDllsThere", "Dependent-x86.xll", Dlls::None,
     SystemSubfolderOnPath(GetSystemDirectoryW, L"spool\\addin-test-vendor", true), AddInFileVerdict::Ok, ""},
    // A probe that fails other than with "not found" leaves the name
    // unknown there, not missing: a symbolic link to itself (error 1921).
    {"ADllNameThatCannotBeProbed", "Dependent.xll", Dlls::None,
     [](Layout& layout) { return OnPath("C:\\windows\\system32;" + BinDir() + "\\link-loop")(layout); },
     AddInFileVerdict::Ok, "", true},
};

// Every kind of process this runs as, for both machines: the 32-bit ones
// are shown here only, since this kernel runs no 32-bit programs.
TEST(SystemFolderForMachine, TheFolderOfTheAddInsBitnessAsThisProcessReachesIt)
{
    const std::wstring windows = L"C:\\Windows";
    const std::wstring system32 = windows + L"\\System32";
    const std::wstring sysWow64 = windows + L"\\SysWOW64";
    const SystemFolders process64 = {true, false, windows, system32, sysWow64};
    const SystemFolders process32OnWindows64 = {false, true, windows, system32, sysWow64};
    const SystemFolders windows32 = {false, false, windows, system32, L""};
    EXPECT_EQ(SystemFolderForMachine(IMAGE_FILE_MACHINE_AMD64, process64), system32);
    EXPECT_EQ(SystemFolderForMachine(IMAGE_FILE_MACHINE_I386, process64), sysWow64);
    EXPECT_EQ(SystemFolderForMachine(IMAGE_FILE_MACHINE_AMD64, process32OnWindows64), windows + L"\\Sysnative");
    EXPECT_EQ(SystemFolderForMachine(IMAGE_FILE_MACHINE_I386, process32OnWindows64), sysWow64);
    EXPECT_EQ(SystemFolderForMachine(IMAGE_FILE_MACHINE_I386, windows32), system32);
    EXPECT_EQ(SystemFolderForMachine(IMAGE_FILE_MACHINE_AMD64, windows32), L"");
    EXPECT_EQ(SystemFolderForMachine(0xAA64, process64), L"");
}

// System32 and its folders as a process of either machine sees them, from
// every kind of process this runs as.
TEST(FolderAsMachineSeesIt, System32FoldersAreTheAddInsSystemFolderExceptTheExemptOnes)
{
    const std::wstring windows = L"C:\\Windows";
    const std::wstring system32 = windows + L"\\System32";
    const std::wstring sysWow64 = windows + L"\\SysWOW64";
    const SystemFolders process64 = {true, false, windows, system32, sysWow64};
    const SystemFolders process32OnWindows64 = {false, true, windows, system32, sysWow64};
    const SystemFolders windows32 = {false, false, windows, system32, L""};
    const WORD x86 = IMAGE_FILE_MACHINE_I386;
    const WORD x64 = IMAGE_FILE_MACHINE_AMD64;
    const struct {
        const wchar_t* folder;
        WORD machine;
        const SystemFolders& folders;
        const wchar_t* seen;
    } cases[] = {
        {L"C:\\Windows\\System32\\vendor", x86, process64, L"C:\\Windows\\SysWOW64\\vendor"},
        {L"c:\\windows\\system32\\Vendor\\bin", x86, process64, L"C:\\Windows\\SysWOW64\\Vendor\\bin"},
        {L"C:/Windows/System32/vendor", x86, process64, L"C:\\Windows\\SysWOW64/vendor"},
        {L"C:\\Windows\\System32", x86, process64, L"C:\\Windows\\SysWOW64"},
        {L"C:\\Windows\\System32\\vendor", x64, process64, L"C:\\Windows\\System32\\vendor"},
        {L"C:\\Windows\\System32\\vendor", x64, process32OnWindows64, L"C:\\Windows\\Sysnative\\vendor"},
        {L"C:\\Windows\\System32\\vendor", x86, process32OnWindows64, L"C:\\Windows\\SysWOW64\\vendor"},
        {L"C:\\Windows\\System32\\vendor", x86, windows32, L"C:\\Windows\\System32\\vendor"},
        {L"C:\\Windows\\System32\\vendor", x64, windows32, L"C:\\Windows\\System32\\vendor"},
        {L"C:\\Windows\\System32\\spool\\vendor", x86, process64, L"C:\\Windows\\System32\\spool\\vendor"},
        {L"C:\\Windows\\System32\\catroot2", x86, process64, L"C:\\Windows\\System32\\catroot2"},
        {L"C:\\Windows\\System32\\drivers\\etc", x86, process64, L"C:\\Windows\\System32\\drivers\\etc"},
        {L"C:\\Windows\\System32\\drivers", x86, process64, L"C:\\Windows\\SysWOW64\\drivers"},
        {L"C:\\Windows\\System32\\spooler", x86, process64, L"C:\\Windows\\SysWOW64\\spooler"},
        {L"C:\\Windows\\System32vendor", x86, process64, L"C:\\Windows\\System32vendor"},
        {L"D:\\Windows\\System32\\vendor", x86, process64, L"D:\\Windows\\System32\\vendor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderAsMachineSeesIt(c.folder, c.machine, c.folders), c.seen) << ToUtf8(c.folder);
    }
}

// The 32-bit system DLLs the x86 add-in and its DLLs import, in the 32-bit
// system folder as 64-bit Windows has them there; a Wine prefix that runs
// no 32-bit programs lacks them. Whatever was put there is taken out again.
std::function<void()> Place32BitSystemDlls()
{
    const std::wstring folder = SystemFolderOf(GetSystemWow64DirectoryW);
    const std::wstring system = SystemFolderOf(GetSystemDirectoryW);
    const bool made = CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
    std::vector<std::wstring> placed;
    for (const wchar_t* name : {L"kernel32.dll", L"msvcrt.dll"}) {
        const std::wstring target = folder + L"\\" + name;
        if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES
            && CopyFileW((system + L"\\" + name).c_str(), target.c_str(), TRUE)) {
            placed.push_back(target);
        }
    }
    return [placed, made, folder] {
        for (const std::wstring& file : placed) {
            DeleteFileW(file.c_str());
        }
        if (made) {
            RemoveDirectoryW(folder.c_str());
        }
    };
}

class Dependencies : public testing::TestWithParam<DependencyCase> {
protected:
    static std::wstring CaseRoot()
    {
        static int index = 0;
        return FreshFolder(Folder() + L"\\dependencies\\" + std::to_wstring(++index));
    }
};

TEST_P(Dependencies, AddInAgainstFolders)
{
    const DependencyCase& c = GetParam();
    const bool x86 = std::string(c.addIn) == "Dependent-x86.xll";
    if (x86) {
        SKIP_WITHOUT_X86_DEMO();
    }
    if (c.wineOnly && !IsWine()) {
        GTEST_SKIP() << "arranged through Wine's mount manager";
    }
    TestClass registered;
    Layout layout;
    layout.root = CaseRoot();
    layout.addIn = FreshFolder(layout.root + L"\\add-in") + L"\\" + WideFromCodePage(c.addIn);
    Copy(BinDir() + "\\" + c.addIn, layout.addIn);
    layout.application = FreshFolder(layout.root + L"\\application") + L"\\EXCEL.EXE";
    const std::wstring pathFolder = FreshFolder(layout.root + L"\\on path");
    // The tool's PATH as the system gives it, and one folder of the case.
    const test::ScopedEnvironmentVariable path(
        "PATH", ("C:\\windows\\system32;C:\\windows;" + ToUtf8(pathFolder)).c_str());
    const std::wstring addInFolder = layout.addIn.substr(0, layout.addIn.find_last_of(L'\\'));
    switch (c.dlls) {
    case Dlls::Beside:
        PlaceDlls(addInFolder, x86);
        break;
    case Dlls::BesideDependencyOnly:
        PlaceDlls(addInFolder, x86);
        DeleteFileW((addInFolder + L"\\addin-test-leaf.dll").c_str());
        break;
    case Dlls::InApplicationFolder:  // placed with the application below
    case Dlls::DependencyOnlyInApplicationFolder:
        break;
    case Dlls::InPathFolder:
        PlaceDlls(pathFolder, x86);
        break;
    case Dlls::None:
        break;
    }
    const std::function<void()> removeSystemDlls = x86 ? Place32BitSystemDlls() : std::function<void()>([] {});
    const std::function<void()> undo = c.arrange(layout);
    if (!layout.application.empty()) {
        // Made, not emptied: the case may have put the add-in there.
        const std::wstring applicationFolder =
            MadeFolder(layout.application.substr(0, layout.application.find_last_of(L'\\')));
        if (c.dlls == Dlls::InApplicationFolder || c.dlls == Dlls::DependencyOnlyInApplicationFolder) {
            PlaceDlls(applicationFolder, x86);
        }
        if (c.dlls == Dlls::DependencyOnlyInApplicationFolder) {
            DeleteFileW((applicationFolder + L"\\addin-test-leaf.dll").c_str());
        }
        Copy(x86 ? BinDir() + "\\Demo-x86.xll" : BinDir() + "\\empty-program.exe", layout.application);
        TestClass::Register(KEY_WOW64_64KEY, L"\"" + layout.application + L"\" /automation");
    }

    std::string missing = "(not set)";
    bool stopped = true;
    const AddInFileVerdict verdict = CheckAddInFile(layout.addIn, HKEY_CLASSES_ROOT, TestClass::progId,
                                                    addin::DependencyCheck::On, &missing,
                                                    addin::PolicyCheck::On, nullptr, &stopped);
    const AddInFileVerdict turnedOff =
        CheckAddInFile(layout.addIn, HKEY_CLASSES_ROOT, TestClass::progId, addin::DependencyCheck::Off);
    undo();
    removeSystemDlls();
    EXPECT_EQ(verdict, c.expected);
    if (c.expected == AddInFileVerdict::MissingDependency) {
        EXPECT_EQ(missing, c.missing);
    } else {
        EXPECT_EQ(missing, "(not set)");
    }
    EXPECT_EQ(turnedOff, AddInFileVerdict::Ok) << "turned off, this check alone refuses nothing";
    EXPECT_FALSE(stopped) << "a case this small ends within the check's budget";
}

INSTANTIATE_TEST_SUITE_P(Cases, Dependencies, testing::ValuesIn(dependencyCases),
                         [](const testing::TestParamInfo<DependencyCase>& info) { return std::string(info.param.label); });

// ---- Hostile images: a few bytes patched into a real DLL ----

struct HostileCase {
    const char* label;
    void (*patch)(ImageView&);
    AddInFileVerdict expected;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.label;
}

const HostileCase hostileCases[] = {
    {"Unpatched", [](ImageView&) {}, AddInFileVerdict::MissingDependency},
    {"ImportDirectoryOutsideEverySection", [](ImageView& image) { image.imports().VirtualAddress = 0x7FFF0000; },
     AddInFileVerdict::Ok},
    {"ImportDirectoryAtTheTopOfTheAddressSpace", [](ImageView& image) { image.imports().VirtualAddress = 0xFFFFFFF0; },
     AddInFileVerdict::Ok},
    {"ImportDirectoryInTheHeaders", [](ImageView& image) { image.imports().VirtualAddress = 0x40; },
     AddInFileVerdict::Ok},
    {"DescriptorsWithoutTheirTerminatingEntry",
     [](ImageView& image) {
         // Every descriptor to the end of the section (the file's last
         // bytes when it is the last section) repeats the first.
         const DWORD rva = image.imports().VirtualAddress;
         const size_t first = image.Offset(rva);
         IMAGE_SECTION_HEADER* section = image.SectionOf(rva);
         const size_t end = section->PointerToRawData + section->SizeOfRawData;
         IMAGE_IMPORT_DESCRIPTOR descriptor;
         std::memcpy(&descriptor, &image.bytes[first], sizeof descriptor);
         for (size_t at = first + sizeof descriptor; at + sizeof descriptor <= end; at += sizeof descriptor) {
             std::memcpy(&image.bytes[at], &descriptor, sizeof descriptor);
         }
     },
     AddInFileVerdict::Ok},
    {"ANameWithoutItsTerminator",
     [](ImageView& image) {
         // The missing DLL's name runs on to the end of its section.
         const size_t name = image.bytes.find(std::string("addin-test-dependency.dll") + '\0');
         IMAGE_SECTION_HEADER* section = image.SectionOf(image.imports().VirtualAddress);
         const size_t end = section->PointerToRawData + section->SizeOfRawData;
         ASSERT_LT(name, end);
         std::fill(image.bytes.begin() + name, image.bytes.begin() + end, 'a');
     },
     AddInFileVerdict::Ok},
    {"ADescriptorNamingNothingReadable",
     [](ImageView& image) {
         reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(&image.bytes[image.Offset(image.imports().VirtualAddress)])->Name =
             0x7FFF0000;
     },
     AddInFileVerdict::Ok},
    {"NoImportDirectoryEntries", [](ImageView& image) { image.nt()->OptionalHeader.NumberOfRvaAndSizes = 1; },
     AddInFileVerdict::Ok},
    {"AHugeDirectoryCount", [](ImageView& image) { image.nt()->OptionalHeader.NumberOfRvaAndSizes = 0xFFFFFFFF; },
     AddInFileVerdict::MissingDependency},
    {"A65535SectionTable", [](ImageView& image) { image.nt()->FileHeader.NumberOfSections = 0xFFFF; },
     AddInFileVerdict::NotADll},
    // The raw size of a section counts only as far as its virtual size:
    // .bss with raw data of no file bytes read as covering the imports
    // gave a name of garbage.
    {"AnUninitialisedSectionWithARawSize",
     [](ImageView& image) {
         IMAGE_SECTION_HEADER* bss = image.Section(".bss");
         ASSERT_NE(bss, nullptr);
         ASSERT_LT(bss->VirtualAddress, image.imports().VirtualAddress);
         bss->SizeOfRawData = image.imports().VirtualAddress - bss->VirtualAddress + 0x1000;
         bss->PointerToRawData = 0;
         bss->Misc.VirtualSize = 0x110;
     },
     AddInFileVerdict::MissingDependency},
    {"TheImportDirectoryPastItsSectionsVirtualSize",
     [](ImageView& image) {
         IMAGE_SECTION_HEADER* section = image.SectionOf(image.imports().VirtualAddress);
         section->Misc.VirtualSize = image.imports().VirtualAddress - section->VirtualAddress + 0x10;
     },
     AddInFileVerdict::Ok},
    {"ASectionPastTheEndOfTheFile",
     [](ImageView& image) {
         IMAGE_SECTION_HEADER* section = image.SectionOf(image.imports().VirtualAddress);
         section->SizeOfRawData = 0xFFFFF000;
     },
     AddInFileVerdict::NotADll},
};

class HostileImport : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileImport, NoCrashNoHangNoWrongRefusal)
{
    TestClass registered;
    Servers servers;
    TestClass::Register(KEY_WOW64_64KEY, L"\"" + servers.x64 + L"\" /automation");
    const std::wstring folder = FreshFolder(Folder() + L"\\hostile\\" + WideFromCodePage(GetParam().label));
    const std::wstring path = folder + L"\\Dependent.xll";
    ImageView image{ReadBytes(BinDir() + "\\Dependent.xll")};
    ASSERT_EQ(image.nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    ASSERT_NE(image.Offset(image.imports().VirtualAddress), std::string::npos);
    GetParam().patch(image);
    WriteWide(path, image.bytes);
    std::string missing;
    EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId, addin::DependencyCheck::On, &missing),
              GetParam().expected);
    if (GetParam().expected == AddInFileVerdict::MissingDependency) {
        EXPECT_EQ(missing, "addin-test-dependency.dll");
    }
}

INSTANTIATE_TEST_SUITE_P(Patches, HostileImport, testing::ValuesIn(hostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// ---- The cost: work, not time, bounds the check ----

// A 64-bit DLL of headers and one section holding an import directory for
// the names, and nothing else: all the check reads of a file.
std::string ImageImporting(const std::vector<std::string>& names)
{
    const DWORD sectionRva = 0x1000;
    const DWORD rawAt = 0x400;
    std::string data((names.size() + 1) * sizeof(IMAGE_IMPORT_DESCRIPTOR), '\0');
    for (size_t i = 0; i < names.size(); ++i) {
        IMAGE_IMPORT_DESCRIPTOR descriptor {};
        descriptor.Name = sectionRva + static_cast<DWORD>(data.size());
        descriptor.FirstThunk = sectionRva;  // read by no check; not 0, which would end the list
        std::memcpy(&data[i * sizeof descriptor], &descriptor, sizeof descriptor);
        data += names[i] + '\0';
    }
    data.resize((data.size() + 0x1FF) & ~size_t(0x1FF), '\0');

    std::string image(rawAt, '\0');
    IMAGE_DOS_HEADER dos {};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = sizeof dos;
    IMAGE_NT_HEADERS64 nt {};
    nt.Signature = IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
    nt.FileHeader.NumberOfSections = 1;
    nt.FileHeader.SizeOfOptionalHeader = sizeof nt.OptionalHeader;
    nt.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL | IMAGE_FILE_LARGE_ADDRESS_AWARE;
    nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    nt.OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {sectionRva,
                                                                     static_cast<DWORD>(names.size() * 20)};
    IMAGE_SECTION_HEADER section {};
    std::memcpy(section.Name, ".idata", 6);
    section.VirtualAddress = sectionRva;
    section.Misc.VirtualSize = static_cast<DWORD>(data.size());
    section.PointerToRawData = rawAt;
    section.SizeOfRawData = static_cast<DWORD>(data.size());
    std::memcpy(&image[0], &dos, sizeof dos);
    std::memcpy(&image[sizeof dos], &nt, sizeof nt);
    std::memcpy(&image[sizeof dos + sizeof nt], &section, sizeof section);
    return image + data;
}

// 64 DLLs of the add-in's own, each importing all of them over and over
// (1,024 imports), found only in the last of 205 folders on PATH: without a
// bound on the work this took seconds for one file. The check ends, refuses
// nothing, and says it stopped.
TEST(DependencyCheckCost, AHostileChainEndsWithinTheBudgetWithNoRefusal)
{
    TestClass registered;
    Servers servers;
    TestClass::Register(KEY_WOW64_64KEY, L"\"" + servers.x64 + L"\" /automation");
    const std::wstring root = FreshFolder(Folder() + L"\\hostile chain");
    std::string path = "C:\\windows\\system32;C:\\windows";
    for (int i = 0; i < 205; ++i) {
        path += ";" + ToUtf8(MadeFolder(root + L"\\" + std::to_wstring(i)));
    }
    const std::wstring last = root + L"\\204";
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) {
        names.push_back("hostile" + std::to_string(i) + ".dll");
    }
    std::vector<std::string> imports;
    for (size_t i = 0; i < PeImage::maxImports; ++i) {
        imports.push_back(names[(i + 1) % names.size()]);
    }
    const std::string image = ImageImporting(imports);
    for (const std::string& name : names) {
        WriteWide(last + L"\\" + WideFromCodePage(name), image);
    }
    const std::wstring addIn = FreshFolder(root + L"\\add-in") + L"\\Hostile.xll";
    WriteWide(addIn, image);
    const test::ScopedEnvironmentVariable onPath("PATH", path.c_str());

    std::string missing = "(not set)";
    bool stopped = false;
    EXPECT_EQ(CheckAddInFile(addIn, HKEY_CLASSES_ROOT, TestClass::progId, addin::DependencyCheck::On, &missing,
                             addin::PolicyCheck::On, nullptr, &stopped),
              AddInFileVerdict::Ok);
    EXPECT_EQ(missing, "(not set)");
    EXPECT_TRUE(stopped) << "64 names in 207 folders are more than the probes allowed";

    // One of them missing: found before the work runs out, it is refused.
    DeleteFileW((last + L"\\hostile1.dll").c_str());
    stopped = true;
    EXPECT_EQ(CheckAddInFile(addIn, HKEY_CLASSES_ROOT, TestClass::progId, addin::DependencyCheck::On, &missing,
                             addin::PolicyCheck::On, nullptr, &stopped),
              AddInFileVerdict::MissingDependency);
    EXPECT_EQ(missing, "hostile1.dll");
    EXPECT_FALSE(stopped);
}

}  // namespace
}  // namespace addin
