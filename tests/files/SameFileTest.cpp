#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/FileCheckFixtures.h"
#include "files/SameFile.h"
#include "windows/Text.h"

namespace addin {
namespace {

FileIdentity Identity(FileIdentity::Kind kind, unsigned long long volume, unsigned char firstIdByte,
                      unsigned char lastIdByte = 0)
{
    FileIdentity identity;
    identity.kind = kind;
    identity.volume = volume;
    identity.id[0] = firstIdByte;
    identity.id[15] = lastIdByte;
    return identity;
}

// Only two known numbers of one kind tell: a zero is a file system that
// gives no number, and then the paths' texts decide.
TEST(FileIdentity, TellsOnlyWhenBothAreKnownAndOfOneKind)
{
    using Kind = FileIdentity::Kind;
    const struct {
        const char* label;
        FileIdentity one;
        FileIdentity other;
        std::optional<bool> same;
    } cases[] = {
        {"one id on one volume", Identity(Kind::Id128, 7, 1, 9), Identity(Kind::Id128, 7, 1, 9), true},
        {"one index on one volume", Identity(Kind::Index64, 7, 1), Identity(Kind::Index64, 7, 1), true},
        {"ids apart in their high bytes", Identity(Kind::Id128, 7, 1, 9), Identity(Kind::Id128, 7, 1, 8), false},
        {"one id on two volumes", Identity(Kind::Id128, 7, 1), Identity(Kind::Id128, 8, 1), false},
        {"an id of zero", Identity(Kind::Id128, 7, 0), Identity(Kind::Id128, 7, 0), std::nullopt},
        {"an id of zero beside a known one", Identity(Kind::Id128, 7, 0), Identity(Kind::Id128, 7, 1), std::nullopt},
        {"an index of zero", Identity(Kind::Index64, 7, 0), Identity(Kind::Index64, 7, 0), std::nullopt},
        {"a volume serial of zero", Identity(Kind::Id128, 0, 1), Identity(Kind::Id128, 0, 1), std::nullopt},
        {"an id beside an index", Identity(Kind::Id128, 7, 1), Identity(Kind::Index64, 7, 1), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameIdentity(c.one, c.other), c.same) << c.label;
        EXPECT_EQ(SameIdentity(c.other, c.one), c.same) << c.label;
    }
}

TEST(SameFile, IsOneFileUnderEverySpellingAndNoOther)
{
    const std::wstring folder = Folder() + L"\\same file";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\Pricing.xll";
    const std::wstring other = folder + L"\\Other.xll";
    const std::wstring link = folder + L"\\Linked.xll";
    WriteWide(file, "x");
    WriteWide(other, "y");
    DeleteFileW(link.c_str());
    const bool linked = CreateHardLinkW(link.c_str(), file.c_str(), nullptr) != FALSE;
    const std::optional<FileIdentity> identity = ReadFileIdentity(file);
    ASSERT_TRUE(identity.has_value());
    EXPECT_TRUE(identity->Known()) << "the file system here numbers its files";
    const struct {
        const char* label;
        std::wstring one;
        std::wstring other;
        bool same;
    } cases[] = {
        {"itself", file, file, true},
        {"another case", file, folder + L"\\PRICING.XLL", true},
        {"slashes and a trailing blank", file, folder + L"/Pricing.xll ", true},
        {"a trailing dot", file + L".", file, true},
        {"another file", file, other, false},
        {"a file that is gone, by its text", folder + L"\\Gone.xll", folder + L"/Gone.xll.", true},
        {"a file that is gone and another", folder + L"\\Gone.xll", file, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameFile(c.one, c.other), c.same) << c.label;
    }
    if (linked) {
        EXPECT_TRUE(IsSameFile(file, link)) << "a hard link is the same file";
    }
}

}  // namespace
}  // namespace addin
