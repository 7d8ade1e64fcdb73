#include <windows.h>

#include <gtest/gtest.h>

#include "commands/ModulePath.h"

namespace addin {
namespace {

struct ProgramNameCase {
    const char* modulePath;
    const char* programName;
};

class ProgramNameFromPath : public testing::TestWithParam<ProgramNameCase> {};

TEST_P(ProgramNameFromPath, IsTheFileNameWithoutExtension)
{
    EXPECT_EQ(SplitPath(GetParam().modulePath).name, GetParam().programName);
}

INSTANTIATE_TEST_SUITE_P(ModulePaths, ProgramNameFromPath,
                         testing::Values(ProgramNameCase{"C:\\tools\\addin-tool.exe", "addin-tool"},
                                         ProgramNameCase{"C:\\tools\\my.addin.tool.exe", "my.addin.tool"},
                                         ProgramNameCase{"C:\\tools\\addin-tool", "addin-tool"},
                                         ProgramNameCase{"C:\\tools\\addin-tool.", "addin-tool"},
                                         ProgramNameCase{"C:\\tools\\.exe", ""},
                                         ProgramNameCase{"C:\\tools\\", ""},
                                         ProgramNameCase{"addin-tool.exe", ""},
                                         ProgramNameCase{"C:\\my.tools\\addin-tool", "addin-tool"},
                                         ProgramNameCase{"", ""},
                                         // A forward slash is an ordinary character.
                                         ProgramNameCase{"C:\\tools/sub\\a/b.exe", "a/b"}));

TEST(SplitPath, GivesDirectoryNameAndExtension)
{
    const PathParts parts = SplitPath("C:\\my.tools\\addin.tool.exe");
    EXPECT_EQ(parts.directory, "C:\\my.tools");
    EXPECT_EQ(parts.name, "addin.tool");
    EXPECT_EQ(parts.extension, "exe");
}

TEST(SplitPath, WithoutBackslashTheWholePathIsTheDirectory)
{
    const PathParts parts = SplitPath("addin-tool.exe");
    EXPECT_EQ(parts.directory, "addin-tool.exe");
    EXPECT_EQ(parts.name, "");
    EXPECT_EQ(parts.extension, "");
}

TEST(SplitAtLast, SplitsAtTheLastSeparatorOnly)
{
    EXPECT_EQ(SplitAtLast("a.b.c", '.'), std::make_pair(std::string("a.b"), std::string("c")));
    EXPECT_EQ(SplitAtLast("abc.", '.'), std::make_pair(std::string("abc"), std::string()));
    EXPECT_EQ(SplitAtLast(".abc", '.'), std::make_pair(std::string(), std::string("abc")));
    EXPECT_EQ(SplitAtLast("abc", '.'), std::make_pair(std::string("abc"), std::string()));
    EXPECT_EQ(SplitAtLast("", '.'), std::make_pair(std::string(), std::string()));
}

TEST(GetModulePath, IsThisExecutable)
{
    char expected[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, expected, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(GetModulePath(), std::string(expected, length));
    EXPECT_EQ(GetProgramName(), "unit_tests");
}

}  // namespace
}  // namespace addin
