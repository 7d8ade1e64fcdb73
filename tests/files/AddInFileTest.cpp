// The checks of an add-in file, on real files: the demo add-in in both
// bitnesses, an executable, a text file, an empty and a truncated image and a
// hand-made ARM64 header, each with and without a Mark of the Web; and the
// application's bitness from classes registered by the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "files/AddInFile.h"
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

}  // namespace
}  // namespace addin
