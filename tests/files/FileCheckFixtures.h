#pragma once

// What the file-check tests share: a scratch folder, files copied from the
// build or written whole, a ProgID and class registered for the test, and
// server images the build makes.

#include <windows.h>

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <string>

#include "support/Process.h"
#include "windows/Handles.h"
#include "windows/Text.h"

namespace addin {

using test::BinDir;
using test::ScratchDir;
using test::WriteFile;

// The x86 demo add-in is built only where a 32-bit MinGW compiler is at hand.
#define SKIP_WITHOUT_X86_DEMO()                                       \
    if (!ADDIN_TESTS_X86_DEMO) {                                      \
        GTEST_SKIP() << "this build has no 32-bit demo add-in";       \
    }

inline std::wstring Folder()
{
    static const std::wstring folder = WideFromCodePage(ScratchDir("addin-files"));
    return folder;
}

inline void Copy(const std::string& from, const std::wstring& to)
{
    ASSERT_TRUE(CopyFileW(WideFromCodePage(from).c_str(), to.c_str(), FALSE)) << from;
}

// The wide function: the path may be longer than the ANSI ones take.
inline void WriteWide(const std::wstring& path, const std::string& content)
{
    const UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << ToUtf8(path);
    DWORD written = 0;
    ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

inline std::string ReadBytes(const std::string& path)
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
inline std::string Arm64Image()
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
inline void MakeFile(const std::string& kind, const std::wstring& path)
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

// A fresh empty folder.
inline std::wstring FreshFolder(const std::wstring& path)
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

}  // namespace addin
