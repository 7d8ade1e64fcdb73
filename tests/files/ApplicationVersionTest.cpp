// Which version of the application is registered: the file version read from
// real images (the stand-in carries the application's major version 16, the
// empty program none), and CurVer trusted only when the registered
// executable agrees, with classes registered by the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/RegisteredApplication.h"
#include "windows/Handles.h"
#include "windows/Text.h"
#include "support/Process.h"

namespace addin {
namespace {

using test::BinDir;
using test::ScratchDir;
using test::WriteFile;

std::wstring Built(const char* name)
{
    return WideFromCodePage(BinDir() + "\\" + name);
}

struct FileVersionCase {
    const char* label;
    std::wstring path;
    std::optional<WORD> major;
};

void PrintTo(const FileVersionCase& c, std::ostream* out)
{
    *out << c.label;
}

class FileVersion : public testing::TestWithParam<FileVersionCase> {};

TEST_P(FileVersion, IsTheMajorOfTheVersionResource)
{
    EXPECT_EQ(ExecutableMajorVersion(GetParam().path), GetParam().major);
}

std::wstring TextFile()
{
    const std::string path = ScratchDir("application-version") + "\\text.exe";
    WriteFile(path, "not an image");
    return WideFromCodePage(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileVersion,
    testing::Values(FileVersionCase{"WithAVersionResource", Built("excel-standin.exe"), WORD(16)},
                    FileVersionCase{"WithoutOne", Built("empty-program.exe"), std::nullopt},
                    FileVersionCase{"NotAnImage", TextFile(), std::nullopt},
                    FileVersionCase{"Missing", Built("no-such-program.exe"), std::nullopt},
                    FileVersionCase{"NoPath", L"", std::nullopt}),
    [](const testing::TestParamInfo<FileVersionCase>& info) { return std::string(info.param.label); });

const wchar_t progId[] = L"AddinTool.VersionCheckTest";
const wchar_t clsid[] = L"{8E4B1D62-7A09-4C3F-B5E8-1F2A6C9D0B74}";

void SetDefault(const std::wstring& key, const std::wstring& value)
{
    UniqueKey handle;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, handle.put(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(handle.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void RemoveClass()
{
    for (const std::wstring& key : {std::wstring(progId), std::wstring(L"CLSID\\") + clsid}) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
}

struct RegisteredCase {
    const char* label;
    const wchar_t* curVer;  // null: none
    const char* server;     // the built program LocalServer32 starts
    const wchar_t* key;
    // Whose policies apply: the executable's version, CurVer's without one.
    const wchar_t* policyKey;
};

void PrintTo(const RegisteredCase& c, std::ostream* out)
{
    *out << c.label;
}

class RegisteredVersion : public testing::TestWithParam<RegisteredCase> {
protected:
    void SetUp() override { RemoveClass(); }
    void TearDown() override { RemoveClass(); }
};

TEST_P(RegisteredVersion, IsCurVersNumberWhenTheExecutableAgrees)
{
    const RegisteredCase& c = GetParam();
    SetDefault(std::wstring(progId) + L"\\CLSID", clsid);
    SetDefault(std::wstring(L"CLSID\\") + clsid + L"\\LocalServer32", L"\"" + Built(c.server) + L"\" /automation");
    if (c.curVer != nullptr) {
        SetDefault(std::wstring(progId) + L"\\CurVer", c.curVer);
    }
    EXPECT_EQ(CheckedApplicationVersionKey(HKEY_CLASSES_ROOT, progId), c.key);
    EXPECT_EQ(PolicyVersionKey(HKEY_CLASSES_ROOT, progId), c.policyKey);
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, RegisteredVersion,
    testing::Values(
        RegisteredCase{"Agreeing", L"AddinTool.VersionCheckTest.16", "excel-standin.exe", L"16.0", L"16.0"},
        RegisteredCase{"StaleCurVer", L"AddinTool.VersionCheckTest.15", "excel-standin.exe", L"", L"16.0"},
        RegisteredCase{"CurVerWithALeadingZero", L"AddinTool.VersionCheckTest.016", "excel-standin.exe", L"",
                       L"16.0"},
        RegisteredCase{"NoCurVer", nullptr, "excel-standin.exe", L"", L"16.0"},
        RegisteredCase{"ExecutableWithoutAVersion", L"AddinTool.VersionCheckTest.16", "empty-program.exe", L"",
                       L"16.0"},
        RegisteredCase{"ExecutableMissing", L"AddinTool.VersionCheckTest.16", "no-such-program.exe", L"", L"16.0"},
        RegisteredCase{"NeitherKnown", nullptr, "empty-program.exe", L"", L""}),
    [](const testing::TestParamInfo<RegisteredCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin
