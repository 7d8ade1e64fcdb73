// The checks of an add-in file, on real files: the demo add-in in both
// bitnesses, an executable, a text file, an empty and a truncated image and a
// hand-made ARM64 header, each with and without a Mark of the Web; and the
// application's bitness from classes registered by the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/AddInFile.h"
#include "windows/Text.h"
#include "support/Environment.h"
#include "support/Process.h"

namespace addin {
namespace {

using test::BinDir;
using test::ScratchDir;
using test::WriteFile;

// The x86 demo add-in is built only where a 32-bit MinGW compiler is at hand.
#define SKIP_WITHOUT_X86_DEMO()                                       \
    if (!ADDIN_TESTS_X86_DEMO) {                                      \
        GTEST_SKIP() << "this build has no 32-bit demo add-in";       \
    }

std::wstring Folder()
{
    static const std::wstring folder = WideFromCodePage(ScratchDir("addin-files"));
    return folder;
}

void Copy(const std::string& from, const std::wstring& to)
{
    ASSERT_TRUE(CopyFileW(WideFromCodePage(from).c_str(), to.c_str(), FALSE)) << from;
}

// The wide function: the path may be longer than the ANSI ones take.
void WriteWide(const std::wstring& path, const std::string& content)
{
    const UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << ToUtf8(path);
    DWORD written = 0;
    ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    const UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return bytes;
    }
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// The headers of an ARM64 DLL, and nothing more: the checks read headers only.
std::string Arm64Image()
{
    std::string image(0x40 + 4 + sizeof(IMAGE_FILE_HEADER), '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;  // e_lfanew
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    IMAGE_FILE_HEADER header {};
    header.Machine = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64
    header.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL;
    image.replace(0x44, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);
    return image;
}

// Writes one kind of add-in file at path.
void MakeFile(const std::string& kind, const std::wstring& path)
{
    const std::string target = ToUtf8(path);
    if (kind == "x64 DLL") {
        Copy(BinDir() + "\\Demo.xll", path);
    } else if (kind == "x86 DLL") {
        Copy(BinDir() + "\\Demo-x86.xll", path);
    } else if (kind == "x64 EXE") {
        Copy(BinDir() + "\\empty-program.exe", path);
    } else if (kind == "ARM64 DLL") {
        WriteFile(target, Arm64Image());
    } else if (kind == "text") {
        WriteFile(target, "<html><body>404 Not Found</body></html>\r\n");
    } else if (kind == "empty") {
        WriteFile(target, "");
    } else if (kind == "cut after its headers" || kind == "cut inside its last section") {
        // Whole headers: only the length against the section table tells.
        const std::string image = ReadBytes(BinDir() + "\\Demo.xll");
        const LONG peOffset = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data())->e_lfanew;
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + peOffset);
        const auto* sections = IMAGE_FIRST_SECTION(nt);
        size_t firstData = image.size();
        size_t dataEnd = 0;
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            if (sections[i].SizeOfRawData != 0) {
                firstData = std::min<size_t>(firstData, sections[i].PointerToRawData);
                dataEnd = std::max<size_t>(dataEnd, sections[i].PointerToRawData + sections[i].SizeOfRawData);
            }
        }
        ASSERT_LT(firstData, dataEnd);
        ASSERT_LE(dataEnd, image.size());
        WriteFile(target, image.substr(0, kind == "cut after its headers" ? firstData : dataEnd - 1));
    } else if (kind == "truncated") {
        // The DOS header whole, the PE signature and file header cut short.
        const std::string image = ReadBytes(BinDir() + "\\Demo.xll");
        const LONG peOffset = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data())->e_lfanew;
        WriteFile(target, image.substr(0, static_cast<size_t>(peOffset) + 10));
    }
}

// A ProgID and class registered by the test, removed again at the end.
class TestClass {
public:
    static constexpr const wchar_t* progId = L"AddinTool.FileCheckTest";
    static constexpr const wchar_t* clsid = L"{5B0C7A2E-3D41-4F86-9E1A-2C7D6B8F0A13}";

    TestClass() { Remove(); }
    ~TestClass() { Remove(); }
    TestClass(const TestClass&) = delete;
    TestClass& operator=(const TestClass&) = delete;

    // Registers the class in one registry view, as an installer of that
    // bitness would.
    static void Register(REGSAM view, const std::wstring& command)
    {
        RegisterProgId(view);
        RegisterClass(view, command);
    }
    // The ProgID alone, naming the class, in one view.
    static void RegisterProgId(REGSAM view) { SetDefault(std::wstring(progId) + L"\\CLSID", clsid, view); }
    // The class alone, with its server command, in one view.
    static void RegisterClass(REGSAM view, const std::wstring& command)
    {
        SetDefault(std::wstring(L"CLSID\\") + clsid + L"\\LocalServer32", command, view);
    }

    // The class has a LocalServer32 key in that view.
    static bool Registered(REGSAM view)
    {
        UniqueKey handle;
        const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\LocalServer32";
        return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, handle.put()) ==
               ERROR_SUCCESS;
    }

private:
    static void SetDefault(const std::wstring& key, const std::wstring& value, REGSAM view)
    {
        UniqueKey handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                  handle.put(), nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    static void Remove()
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            for (const std::wstring& key : {std::wstring(progId), std::wstring(L"CLSID\\") + clsid}) {
                UniqueKey handle;
                if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS | view, handle.put())
                    == ERROR_SUCCESS) {
                    RegDeleteTreeW(handle.get(), nullptr);
                    handle.reset();
                    RegDeleteKeyExW(HKEY_CLASSES_ROOT, key.c_str(), view, 0);
                }
            }
        }
    }
};

// Server images the build makes, under names an installer might use.
struct Servers {
    std::wstring x64 = Folder() + L"\\x64 server.exe";
    std::wstring x86 = Folder() + L"\\x86 server.exe";
    std::wstring arm64 = Folder() + L"\\arm64server.exe";
    std::wstring text = Folder() + L"\\textserver.exe";

    Servers()
    {
        Copy(BinDir() + "\\empty-program.exe", x64);
        Copy(BinDir() + "\\Demo-x86.xll", x86);
        WriteFile(ToUtf8(arm64), Arm64Image());
        WriteFile(ToUtf8(text), "not a program");
    }
};

const char* const kinds[] = {"x64 DLL", "x86 DLL",   "x64 EXE", "ARM64 DLL", "text", "empty", "truncated",
                             "cut after its headers", "cut inside its last section", "xlam"};

struct Mark {
    const char* label;
    const char* stream;  // null: no Zone.Identifier stream
    bool blocks;
};

const Mark marks[] = {
    {"none", nullptr, false},
    {"zone 0", "[ZoneTransfer]\r\nZoneId=0\r\n", false},
    {"zone 1", "[ZoneTransfer]\r\nZoneId=1\r\n", false},
    {"zone 2", "[ZoneTransfer]\r\nZoneId=2\r\n", false},
    {"zone 3", "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\nHostUrl=https://example.com/a.zip\r\n", true},
    {"zone 4", "[ZoneTransfer]\nZoneId=4\n", true},
    {"zone 3, blanks and case", "[ZoneTransfer]\r\n zoneid = 3 \r\n", true},
    {"malformed", "[ZoneTransfer]\r\nZoneId=three\r\n", false},
    {"no ZoneId line", "[ZoneTransfer]\r\nHostUrl=https://example.com/\r\n", false},
    {"empty stream", "", false},
    // Only the [ZoneTransfer] section counts, as the system reads it.
    {"zone 3, section name in other case", "[zonetransfer]\r\nZoneId=3\r\n", true},
    {"zone 3 after another section", "[Other]\r\nX=1\r\n[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"zone 3 outside any section", "ZoneId=3\r\n", false},
    {"zone 3 in another section", "[Other]\r\nZoneId=3\r\n", false},
    {"zone 3 in a section after it", "[ZoneTransfer]\r\nHostUrl=https://example.com/\r\n[Other]\r\nZoneId=3\r\n", false},
    {"zone 2 in it, zone 3 elsewhere", "[Other]\r\nZoneId=3\r\n[ZoneTransfer]\r\nZoneId=2\r\n", false},
};

// What an unmarked file of each kind gets against a 64-bit application.
AddInFileVerdict Unmarked(const std::string& kind)
{
    if (kind == "x64 DLL" || kind == "ARM64 DLL" || kind == "xlam") {
        return AddInFileVerdict::Ok;
    }
    if (kind == "x86 DLL") {
        return AddInFileVerdict::Is32BitOn64Bit;
    }
    return AddInFileVerdict::NotADll;
}

TEST(AddInFile, EachKindWithEachMarkAgainstA64BitApplication)
{
    SKIP_WITHOUT_X86_DEMO();
    TestClass registered;
    Servers servers;
    TestClass::Register(KEY_WOW64_64KEY, L"\"" + servers.x64 + L"\" /automation");
    int index = 0;
    for (const std::string kind : kinds) {
        for (const Mark& mark : marks) {
            const std::wstring path = Folder() + L"\\file" + std::to_wstring(++index) + (kind == "xlam" ? L".xlam" : L".XlL");
            MakeFile(kind == "xlam" ? "text" : kind, path);
            const std::wstring stream = path + L":Zone.Identifier";
            DeleteFileW(stream.c_str());
            if (mark.stream != nullptr) {
                WriteFile(ToUtf8(stream), mark.stream);
            }
            const AddInFileVerdict expected = mark.blocks ? AddInFileVerdict::FromInternet : Unmarked(kind);
            EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId), expected)
                << kind << ", mark " << mark.label;
        }
    }
}

TEST(AddInFile, BitnessAgainstA32BitApplicationAndAnUnknownOne)
{
    SKIP_WITHOUT_X86_DEMO();
    TestClass registered;
    Servers servers;
    const std::wstring x64 = Folder() + L"\\bitness64.xll";
    const std::wstring x86 = Folder() + L"\\bitness86.xll";
    const std::wstring arm64 = Folder() + L"\\bitnessarm.xll";
    MakeFile("x64 DLL", x64);
    MakeFile("x86 DLL", x86);
    MakeFile("ARM64 DLL", arm64);

    // Nothing registered: the check is skipped, never guessed.
    EXPECT_EQ(CheckAddInFile(x86, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok);
    EXPECT_EQ(CheckAddInFile(x64, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok);

    TestClass::Register(KEY_WOW64_64KEY, L"\"" + servers.x86 + L"\"");
    EXPECT_EQ(CheckAddInFile(x64, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Is64BitOn32Bit);
    EXPECT_EQ(CheckAddInFile(x86, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok);
    EXPECT_EQ(CheckAddInFile(arm64, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok);

    for (const std::wstring& unknown : {servers.arm64, servers.text, Folder() + L"\\missing.exe"}) {
        TestClass::Register(KEY_WOW64_64KEY, L"\"" + unknown + L"\" /automation");
        EXPECT_EQ(CheckAddInFile(x64, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok) << ToUtf8(unknown);
        EXPECT_EQ(CheckAddInFile(x86, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok) << ToUtf8(unknown);
    }
}

struct CommandCase {
    const char* label;
    std::wstring command;
    std::optional<WORD> machine;
};

TEST(AddInFile, RegisteredCommandForms)
{
    SKIP_WITHOUT_X86_DEMO();
    TestClass registered;
    Servers servers;
    const std::wstring spaced = Folder() + L"\\with space";
    CreateDirectoryW(spaced.c_str(), nullptr);
    Copy(BinDir() + "\\empty-program.exe", spaced + L"\\EXCEL.EXE");
    Copy(BinDir() + "\\Demo-x86.xll", Folder() + L"\\with");  // a shorter prefix that is a file
    const std::wstring shortName = Folder() + L"\\excel32.exe";
    Copy(BinDir() + "\\Demo-x86.xll", shortName);
    // A shorter prefix that names a file with an extension is taken first.
    const std::wstring picked = Folder() + L"\\pick.exe";
    Copy(BinDir() + "\\Demo-x86.xll", picked);
    CreateDirectoryW((picked + L" dir").c_str(), nullptr);
    Copy(BinDir() + "\\empty-program.exe", picked + L" dir\\EXCEL.EXE");
    // A quoted name without an extension is tried only with ".exe".
    Copy(BinDir() + "\\Demo-x86.xll", Folder() + L"\\quotedname");
    Copy(BinDir() + "\\empty-program.exe", Folder() + L"\\quotedname.exe");

    const CommandCase cases[] = {
        {"quoted with arguments", L"\"" + servers.x64 + L"\" /automation", IMAGE_FILE_MACHINE_AMD64},
        {"quoted, no arguments", L"\"" + servers.x86 + L"\"", IMAGE_FILE_MACHINE_I386},
        {"unquoted with arguments", shortName + L" /automation", IMAGE_FILE_MACHINE_I386},
        {"unquoted without .exe", Folder() + L"\\excel32 /automation", IMAGE_FILE_MACHINE_I386},
        {"unquoted, a blank in the path, a shorter prefix without extension is no file",
         spaced + L"\\EXCEL.EXE /automation", IMAGE_FILE_MACHINE_AMD64},
        {"unquoted, a blank in the path, shortest file first", picked + L" dir\\EXCEL.EXE /automation",
         IMAGE_FILE_MACHINE_I386},
        {"quoted without extension", L"\"" + Folder() + L"\\quotedname\" /automation", IMAGE_FILE_MACHINE_AMD64},
        {"unquoted, a blank in the path", Folder() + L"\\x64 server.exe /automation", IMAGE_FILE_MACHINE_AMD64},
        {"missing file", L"\"" + Folder() + L"\\missing.exe\" /automation", std::nullopt},
        {"not a PE file", servers.text + L" /automation", std::nullopt},
        {"ARM64 image", L"\"" + servers.arm64 + L"\"", 0xAA64},
        {"blank command", L"   ", std::nullopt},
        // COM would not resolve it against our current folder, where the file is.
        {"relative path", L"excel32.exe /automation", std::nullopt},
        {"relative path, quoted", L"\"excel32.exe\" /automation", std::nullopt},
    };
    wchar_t current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Folder().c_str()));
    for (const CommandCase& c : cases) {
        TestClass::Register(KEY_WOW64_64KEY, c.command);
        EXPECT_EQ(ServerMachine(HKEY_CLASSES_ROOT, TestClass::progId), c.machine) << c.label;
    }
    SetCurrentDirectoryW(current);
}

TEST(AddInFile, AnUnquotedShortPathCommand)
{
    TestClass registered;
    const std::wstring spaced = Folder() + L"\\short path";
    CreateDirectoryW(spaced.c_str(), nullptr);
    const std::wstring server = spaced + L"\\EXCEL SERVER.EXE";
    Copy(BinDir() + "\\empty-program.exe", server);
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(server.c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    if (std::wstring(shortPath).find(L' ') != std::wstring::npos) {
        GTEST_SKIP() << "the file system gives no short names here";
    }
    TestClass::Register(KEY_WOW64_64KEY, std::wstring(shortPath) + L" /automation");
    EXPECT_EQ(ServerMachine(HKEY_CLASSES_ROOT, TestClass::progId), IMAGE_FILE_MACHINE_AMD64) << ToUtf8(shortPath);
}

TEST(AddInFile, RegistryViewsInTheOrderComActivatesThem)
{
    SKIP_WITHOUT_X86_DEMO();
    TestClass registered;
    Servers servers;
    EXPECT_EQ(ServerMachine(HKEY_CLASSES_ROOT, TestClass::progId), std::nullopt) << "nothing registered";

    // 32-bit Office on 64-bit Windows registers its class in the 32-bit view
    // only. Its ProgID is seen by both views on Windows, which shares those
    // keys; Wine keeps them apart, so it is written to both here.
    TestClass::RegisterProgId(KEY_WOW64_64KEY);
    TestClass::RegisterProgId(KEY_WOW64_32KEY);
    TestClass::RegisterClass(KEY_WOW64_32KEY, L"\"" + servers.x86 + L"\" /automation");
    ASSERT_FALSE(TestClass::Registered(KEY_WOW64_64KEY)) << "the views are not kept apart";
    EXPECT_EQ(ServerMachine(HKEY_CLASSES_ROOT, TestClass::progId), IMAGE_FILE_MACHINE_I386);

    // Registered in both: this 64-bit process is activated from its own view.
    TestClass::Register(KEY_WOW64_64KEY, L"\"" + servers.x64 + L"\" /automation");
    ASSERT_TRUE(TestClass::Registered(KEY_WOW64_32KEY));
    EXPECT_EQ(ServerMachine(HKEY_CLASSES_ROOT, TestClass::progId), IMAGE_FILE_MACHINE_AMD64);

    // Its own view has a command whose file is missing: that view decides,
    // and the other is not consulted.
    TestClass::Register(KEY_WOW64_64KEY, L"\"" + Folder() + L"\\missing.exe\" /automation");
    EXPECT_EQ(ServerMachine(HKEY_CLASSES_ROOT, TestClass::progId), std::nullopt);
}

// The class is the one COM resolves the ProgID to, wherever the ProgID key
// sits: a ProgID seen only in this process's view naming a class registered
// only in the other view still leads to that class's server.
TEST(AddInFile, TheClassIsTheOneComResolvesTheProgIdTo)
{
    SKIP_WITHOUT_X86_DEMO();
    TestClass registered;
    Servers servers;
    const std::wstring x64 = Folder() + L"\\resolved64.xll";
    MakeFile("x64 DLL", x64);
    TestClass::RegisterProgId(KEY_WOW64_64KEY);
    TestClass::RegisterClass(KEY_WOW64_32KEY, L"\"" + servers.x86 + L"\" /automation");
    ASSERT_FALSE(TestClass::Registered(KEY_WOW64_64KEY)) << "the views are not kept apart";
    EXPECT_EQ(RegisteredServerExecutable(HKEY_CLASSES_ROOT, TestClass::progId), servers.x86);
    EXPECT_EQ(CheckAddInFile(x64, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Is64BitOn32Bit);
}

// Another process holds the file open without sharing reading: the file is
// there, so it is found; its headers cannot be read, so the checks that need
// them are left to the application.
TEST(AddInFile, AFileHeldWithoutSharingIsFoundButNotRead)
{
    SKIP_WITHOUT_X86_DEMO();
    TestClass registered;
    Servers servers;
    TestClass::Register(KEY_WOW64_64KEY, L"\"" + servers.x64 + L"\" /automation");
    const struct {
        const char* kind;
        const char* stream;
        AddInFileVerdict held;
        AddInFileVerdict released;
    } cases[] = {
        {"x86 DLL", nullptr, AddInFileVerdict::Ok, AddInFileVerdict::Is32BitOn64Bit},
        {"text", nullptr, AddInFileVerdict::Ok, AddInFileVerdict::NotADll},
        {"x64 DLL", "[ZoneTransfer]\r\nZoneId=3\r\n", AddInFileVerdict::FromInternet,
         AddInFileVerdict::FromInternet},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::wstring path = Folder() + L"\\held" + std::to_wstring(++index) + L".xll";
        MakeFile(c.kind, path);
        const std::wstring stream = path + L":Zone.Identifier";
        DeleteFileW(stream.c_str());
        if (c.stream != nullptr) {
            WriteFile(ToUtf8(stream), c.stream);
        }
        UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid()) << c.kind;
        const UniqueHandle second(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        ASSERT_FALSE(second.valid()) << "the file is not held exclusively";
        EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId), c.held) << c.kind;
        held.reset();
        EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId), c.released) << c.kind;
    }
}

TEST(AddInFile, OnlyRegularFilesOnADiskAreFound)
{
    const std::wstring folder = Folder();
    const std::wstring file = folder + L"\\regular.xlam";
    WriteFile(ToUtf8(file), "x");
    EXPECT_TRUE(IsDiskFile(AbsoluteWidePath(ToUtf8(file))));
    for (const char* device : {"CON", "NUL", "COM1", "LPT1", "AUX", "PRN", "CONIN$", "CONOUT$", "C:\\NUL",
                               "\\\\.\\CON", "\\\\.\\NUL", "\\\\.\\pipe\\none"}) {
        EXPECT_FALSE(IsDiskFile(AbsoluteWidePath(device))) << device;
    }
    EXPECT_FALSE(IsDiskFile(AbsoluteWidePath(ToUtf8(folder) + "\\NUL.xll")));
    EXPECT_FALSE(IsDiskFile(AbsoluteWidePath(ToUtf8(folder))));
    EXPECT_FALSE(IsDiskFile(AbsoluteWidePath("")));
    // The form the check would once pass but the application never find.
    EXPECT_FALSE(IsDiskFile(AbsoluteWidePath("\\??\\" + ToUtf8(file))));
}

TEST(AddInFile, LongPathsAreCheckedWithTheWideFunctions)
{
    for (const size_t length : {259u, 260u, 261u, 1000u}) {
        std::wstring path = Folder() + L"\\long" + std::to_wstring(length);
        CreateDirectoryW(path.c_str(), nullptr);
        // Folders of up to 200 characters, then a name that makes the length.
        while (path.size() + 1 + 200 + 1 + 8 < length) {
            path += L"\\" + std::wstring(200, L'd');
            CreateDirectoryW(path.c_str(), nullptr);
        }
        path += L"\\" + std::wstring(length - path.size() - 1 - 4, L'f') + L".xll";
        ASSERT_EQ(path.size(), length);
        ASSERT_TRUE(CopyFileW(WideFromCodePage(BinDir() + "\\Demo.xll").c_str(), path.c_str(), FALSE)) << length;
        DeleteFileW((path + L":Zone.Identifier").c_str());  // left by an earlier run
        EXPECT_EQ(AbsoluteWidePath(ToUtf8(path)), path);
        EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::Ok) << length;
        WriteWide(path + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
        EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId), AddInFileVerdict::FromInternet)
            << length;
    }
}

// ---- The DLLs an add-in imports ----

// A fresh empty folder.
std::wstring FreshFolder(const std::wstring& path)
{
    SHFILEOPSTRUCTW remove {};
    const std::wstring from = path + L'\0';
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    remove.fFlags = FOF_NO_UI;
    SHFileOperationW(&remove);
    // Made folder by folder: the parents may be new too.
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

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

// ---- The Mark of the Web ----

struct ZoneCase {
    const char* label;
    std::string stream;
    bool blocks;
};

void PrintTo(const ZoneCase& c, std::ostream* out)
{
    *out << c.label;
}

std::string Utf16(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const ZoneCase zoneCases[] = {
    {"SectionAfter4096Bytes", "[Other]\r\nX=" + std::string(4100, 'x') + "\r\n[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"SectionAt4097Bytes", std::string(4097 - 2, ';') + "\r\n[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"Utf16ByteOrderMark", Utf16("[ZoneTransfer]\r\nZoneId=3\r\n"), true},
    {"Utf16ZoneTwo", Utf16("[ZoneTransfer]\r\nZoneId=2\r\n"), false},
    {"TrailingTextAfterTheNumber", "[ZoneTransfer]\r\nZoneId=3abc\r\n", true},
    {"BlanksAroundKeyAndValue", "[ZoneTransfer]\r\nZoneId = 3 \r\n", true},
    {"TabsAroundTheValue", "[ZoneTransfer]\r\nZoneId=\t3\t\r\n", true},
    {"Quoted", "[ZoneTransfer]\r\nZoneId=\"3\"\r\n", true},
    {"LeadingZero", "[ZoneTransfer]\r\nZoneId=03\r\n", true},
    {"Hexadecimal", "[ZoneTransfer]\r\nZoneId=0x4\r\n", true},
    {"Negative", "[ZoneTransfer]\r\nZoneId=-3\r\n", false},
    {"Words", "[ZoneTransfer]\r\nZoneId=three\r\n", false},
    {"ZoneTwoWithText", "[ZoneTransfer]\r\nZoneId=2 (trusted)\r\n", false},
    {"BlanksAroundTheSectionName", "  [ZoneTransfer]  \r\nZoneId=3\r\n", true},
    {"TheFirstOfTwoLinesCounts", "[ZoneTransfer]\r\nZoneId=2\r\nZoneId=3\r\n", false},
    {"LineFeedsOnly", "[ZoneTransfer]\nZoneId=4\n", true},
    {"NoLineEndAtTheEnd", "[ZoneTransfer]\r\nZoneId=3", true},
};

class MarkOfTheWeb : public testing::TestWithParam<ZoneCase> {};

// The verdict, and the system's own profile reader reading the same bytes
// as a file, which the stream reader must agree with.
TEST_P(MarkOfTheWeb, ReadAsTheSystemReadsIt)
{
    const ZoneCase& c = GetParam();
    const std::wstring folder = FreshFolder(Folder() + L"\\zones\\" + WideFromCodePage(c.label));
    const std::wstring path = folder + L"\\Demo.xll";
    Copy(BinDir() + "\\Demo.xll", path);
    WriteWide(path + L":Zone.Identifier", c.stream);
    EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId),
              c.blocks ? AddInFileVerdict::FromInternet : AddInFileVerdict::Ok);

    // The profile reader's answer for the same bytes in a file. Wine reads
    // a negative number as it is where Windows documented 0; neither blocks.
    const std::wstring ini = folder + L"\\zone.ini";
    WriteWide(ini, c.stream);
    const UINT system = GetPrivateProfileIntW(L"ZoneTransfer", L"ZoneId", 0, ini.c_str());
    EXPECT_EQ(system == 3 || system == 4, c.blocks) << "the system's profile reader reads " << system;
    const DWORD own = ReadZoneIdText(c.stream).value_or(0);
    if (static_cast<int>(system) >= 0) {
        EXPECT_EQ(own, system);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, MarkOfTheWeb, testing::ValuesIn(zoneCases),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin
