#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A stand-in for GetModuleFileNameA on a module at a given path: a path that
// does not fit is cut, terminated, and reported as the buffer size.
struct FakeModule {
    std::string path;
    std::vector<unsigned long> sizesAsked;
};

unsigned long ReadFakeModule(void* context, char* buffer, unsigned long size)
{
    FakeModule& module = *static_cast<FakeModule*>(context);
    module.sizesAsked.push_back(size);
    if (module.path.size() + 1 > size) {
        module.path.copy(buffer, size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    module.path.copy(buffer, module.path.size());
    buffer[module.path.size()] = '\0';
    return static_cast<unsigned long>(module.path.size());
}

struct LongPathCase {
    std::size_t length;
    std::size_t callsExpected;
};

class ReadWholePathLengths : public testing::TestWithParam<LongPathCase> {};

TEST_P(ReadWholePathLengths, GivesTheWholePath)
{
    FakeModule module;
    module.path = "C:\\" + std::string(GetParam().length - 18, 'd') + "\\addin-tool.exe";
    ASSERT_EQ(module.path.size(), GetParam().length);
    const std::string read = ReadWholePath(&ReadFakeModule, &module);
    EXPECT_EQ(read, module.path);
    EXPECT_EQ(SplitPath(read).name, "addin-tool");
    EXPECT_EQ(module.sizesAsked.size(), GetParam().callsExpected);
    EXPECT_EQ(module.sizesAsked.front(), static_cast<unsigned long>(MAX_PATH));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadWholePathLengths,
                         testing::Values(LongPathCase{100, 1}, LongPathCase{259, 1},
                                         // 260 characters need 261 with the terminator.
                                         LongPathCase{260, 2}, LongPathCase{400, 2}, LongPathCase{600, 3},
                                         LongPathCase{32000, 8}, LongPathCase{33279, 8},
                                         // Past the last doubled buffer the last try is 65,536.
                                         LongPathCase{33280, 9}, LongPathCase{40000, 9},
                                         LongPathCase{65535, 9}));

TEST(ReadWholePath, PathBeyondTheLargestBufferGivesEmptyPath)
{
    FakeModule module;
    module.path = "C:\\" + std::string(65536 - 18, 'd') + "\\addin-tool.exe";
    ASSERT_EQ(module.path.size(), 65536u);
    EXPECT_EQ(ReadWholePath(&ReadFakeModule, &module), "");
    const std::vector<unsigned long> expected = {260, 520, 1040, 2080, 4160, 8320, 16640, 33280, 65536};
    EXPECT_EQ(module.sizesAsked, expected);
}

TEST(ReadWholePath, FailedCallGivesEmptyPath)
{
    const std::string read = ReadWholePath([](void*, char*, unsigned long) -> unsigned long { return 0; }, nullptr);
    EXPECT_EQ(read, "");
    EXPECT_EQ(SplitPath(read).name, "");
}

}  // namespace
}  // namespace addin
