// Which application COM would start, on classes registered by the test: the
// command forms a LocalServer32 value takes, the registry views in COM's
// order, and the machine of the executable found.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/AddInFile.h"
#include "files/FileCheckFixtures.h"
#include "files/RegisteredApplication.h"
#include "windows/Text.h"

namespace addin {
namespace {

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

}  // namespace
}  // namespace addin
