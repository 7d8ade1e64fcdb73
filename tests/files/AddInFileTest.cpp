// The checks of an add-in file, on real files: the demo add-in in both
// bitnesses, an executable, a text file, an empty and a truncated image and a
// hand-made ARM64 header, each with and without a Mark of the Web; and the
// application's bitness from classes registered by the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/AddInFile.h"
#include "files/FileCheckFixtures.h"
#include "support/Process.h"
#include "windows/Handles.h"
#include "windows/Text.h"

namespace addin {
namespace {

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

// The version of the application that runs decides whose policies are read:
// the stand-in's version resource (16) finds them without CurVer; a
// program without one and no CurVer leaves none to read, and says so.
TEST(AddInFilePolicy, IsReadForTheExecutablesVersionAndSkippedWithoutOne)
{
    const wchar_t policies[] = L"Software\\Policies\\Microsoft\\Office\\16.0\\Excel";
    UniqueKey security;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(policies) + L"\\Security").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, security.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(security.get(), L"requireaddinsig", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                             sizeof one),
              ERROR_SUCCESS);
    TestClass registered;
    const std::wstring addIn = WideFromCodePage(test::BinDir() + "\\Demo.xll");
    const struct {
        const char* server;
        AddInFileVerdict verdict;
        bool skipped;
    } cases[] = {
        {"excel-standin.exe", AddInFileVerdict::NotSignedByTrustedPublisher, false},
        {"empty-program.exe", AddInFileVerdict::Ok, true},
    };
    for (const auto& c : cases) {
        TestClass::Register(KEY_WOW64_64KEY, L"\"" + WideFromCodePage(test::BinDir() + "\\" + c.server) + L"\" /automation");
        bool skipped = !c.skipped;
        EXPECT_EQ(CheckAddInFile(addIn, HKEY_CLASSES_ROOT, TestClass::progId, DependencyCheck::Off, nullptr,
                                 PolicyCheck::On, nullptr, nullptr, &skipped),
                  c.verdict)
            << c.server;
        EXPECT_EQ(skipped, c.skipped) << c.server;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, policies);
    RegDeleteKeyW(HKEY_CURRENT_USER, policies);
}

}  // namespace
}  // namespace addin
