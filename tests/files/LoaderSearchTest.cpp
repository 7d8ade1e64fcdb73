// Where the loader looks for an add-in's DLLs, on real DLLs built for the
// test placed in folders of each kind; and hostile import tables patched
// into a real add-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/AddInFile.h"
#include "files/FileCheckFixtures.h"
#include "files/LoaderSearch.h"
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

enum class Dlls { Beside, BesideDependencyOnly, None, InApplicationFolder, InPathFolder };

struct DependencyCase {
    const char* label;
    const char* addIn;  // Dependent.xll, Dependent-x86.xll, Demo.xll, DependentManifest.xll
    Dlls dlls;
    // Anything else the case sets up: folders, registry values, renamed
    // imports; undone by the returned function.
    std::function<std::function<void()>(Layout&)> arrange;
    AddInFileVerdict expected;
    const char* missing;  // the name the refusal gives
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
        break;
    case Dlls::InPathFolder:
        PlaceDlls(pathFolder, x86);
        break;
    case Dlls::None:
        break;
    }
    const std::function<void()> undo = c.arrange(layout);
    if (!layout.application.empty()) {
        FreshFolder(layout.application.substr(0, layout.application.find_last_of(L'\\')));
        if (c.dlls == Dlls::InApplicationFolder) {
            PlaceDlls(layout.application.substr(0, layout.application.find_last_of(L'\\')), x86);
        }
        Copy(x86 ? BinDir() + "\\Demo-x86.xll" : BinDir() + "\\empty-program.exe", layout.application);
        TestClass::Register(KEY_WOW64_64KEY, L"\"" + layout.application + L"\" /automation");
    }

    std::string missing = "(not set)";
    const AddInFileVerdict verdict =
        CheckAddInFile(layout.addIn, HKEY_CLASSES_ROOT, TestClass::progId, addin::DependencyCheck::On, &missing);
    const AddInFileVerdict turnedOff =
        CheckAddInFile(layout.addIn, HKEY_CLASSES_ROOT, TestClass::progId, addin::DependencyCheck::Off);
    undo();
    EXPECT_EQ(verdict, c.expected);
    if (c.expected == AddInFileVerdict::MissingDependency) {
        EXPECT_EQ(missing, c.missing);
    } else {
        EXPECT_EQ(missing, "(not set)");
    }
    EXPECT_EQ(turnedOff, AddInFileVerdict::Ok) << "turned off, this check alone refuses nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, Dependencies, testing::ValuesIn(dependencyCases),
                         [](const testing::TestParamInfo<DependencyCase>& info) { return std::string(info.param.label); });

// ---- Hostile images: a few bytes patched into a real DLL ----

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
    size_t Offset(DWORD rva)
    {
        IMAGE_SECTION_HEADER* section = SectionOf(rva);
        return section == nullptr ? std::string::npos : section->PointerToRawData + (rva - section->VirtualAddress);
    }
};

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

}  // namespace
}  // namespace addin
