#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/Process.h"

namespace addin::test {
namespace {

// What a build's executable carries, read from its file without running it:
// the x86 build cannot run here.
struct ImageResources {
    bool loaded = false;
    WORD machine = 0;
    int manifestCount = 0;            // RT_MANIFEST resources of any id
    bool hasProcessManifest = false;  // the one the loader applies to a process
    std::string manifest;
};

WORD MachineOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char dosHeader[0x40] = {};
    if (!file.read(dosHeader, sizeof dosHeader)) {
        return 0;
    }
    const LONG peOffset = reinterpret_cast<const IMAGE_DOS_HEADER*>(dosHeader)->e_lfanew;
    char signature[4] = {};
    WORD machine = 0;
    file.seekg(peOffset);
    if (!file.read(signature, sizeof signature) || std::string(signature, 4) != std::string("PE\0\0", 4) ||
        !file.read(reinterpret_cast<char*>(&machine), sizeof machine)) {
        return 0;
    }
    return machine;
}

BOOL CALLBACK CountName(HMODULE, LPCSTR, LPSTR, LONG_PTR count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

ImageResources ReadResources(const std::string& path)
{
    ImageResources image;
    image.machine = MachineOf(path);
    const HMODULE module =
        LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return image;
    }
    image.loaded = true;
    EnumResourceNamesA(module, RT_MANIFEST, CountName, reinterpret_cast<LONG_PTR>(&image.manifestCount));
    const HRSRC found = FindResourceA(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    if (found != nullptr) {
        image.hasProcessManifest = true;
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        image.manifest.assign(data, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return image;
}

struct BuildCase {
    const char* label;
    std::string (*path)();
    WORD machine;
};

void PrintTo(const BuildCase& c, std::ostream* out)
{
    *out << c.label;
}

#ifdef _WIN64
const WORD thisMachine = IMAGE_FILE_MACHINE_AMD64;
#else
const WORD thisMachine = IMAGE_FILE_MACHINE_I386;
#endif

class ToolManifest : public testing::TestWithParam<BuildCase> {};

TEST_P(ToolManifest, DeclaresUtf8LongPathsAndNoElevation)
{
    const std::string path = GetParam().path();
    const ImageResources image = ReadResources(path);
    ASSERT_TRUE(image.loaded) << path << " (error " << GetLastError() << ")";
    EXPECT_EQ(image.machine, GetParam().machine) << path;
    ASSERT_TRUE(image.hasProcessManifest) << path;
    EXPECT_EQ(image.manifestCount, 1) << "a second manifest beside the process one";

    const char* const declarations[] = {
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
    };
    for (const char* declaration : declarations) {
        EXPECT_NE(image.manifest.find(declaration), std::string::npos) << declaration;
    }
}

// scripts/test.sh builds the shipped x86 program in the sibling build folder.
const BuildCase builds[] = {
    {"ThisBuild", &ToolPath, thisMachine},
    {"ShippedX86Build", [] { return BinDir() + "\\..\\..\\x86\\bin\\addin-tool.exe"; }, IMAGE_FILE_MACHINE_I386},
};

INSTANTIATE_TEST_SUITE_P(Builds, ToolManifest, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.label); });

// One text of the version resource's US English, Unicode block.
std::string VersionText(const std::vector<char>& info, const char* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), &value, &length) || value == nullptr) {
        return "<missing>";
    }
    return std::string(static_cast<const char*>(value));
}

class ToolVersion : public testing::TestWithParam<BuildCase> {};

TEST_P(ToolVersion, NamesTheProductAndTheProjectsVersion)
{
    const std::string path = GetParam().path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path << " has no version resource (error " << GetLastError() << ")";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    const std::string version = ADDIN_TOOL_EXPECTED_VERSION;
    EXPECT_EQ(VersionText(info, "ProductName"), "addin-tool");
    EXPECT_EQ(VersionText(info, "FileDescription"), "Installs, uninstalls and tests spreadsheet add-ins");
    EXPECT_EQ(VersionText(info, "FileVersion"), version);
    EXPECT_EQ(VersionText(info, "ProductVersion"), version);
    EXPECT_EQ(VersionText(info, "OriginalFilename"), "addin-tool.exe");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // The numbers behind the text, as Explorer sorts and compares them.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, version);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST_P(ToolVersion, CarriesTheLicencesCopyright)
{
    const std::string path = GetParam().path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    // The LICENSE file's own line, which the build takes over.
    EXPECT_EQ(VersionText(info, "LegalCopyright"), ADDIN_TOOL_EXPECTED_COPYRIGHT);
    EXPECT_EQ(std::string(ADDIN_TOOL_EXPECTED_COPYRIGHT).rfind("Copyright (c) ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, ToolVersion, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
