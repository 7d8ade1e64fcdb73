#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/CanonicalPath.h"
#include "files/FileCheckFixtures.h"
#include "windows/Text.h"

namespace addin {
namespace {

struct SpellingCase {
    const char* label;
    std::wstring given;
    std::wstring expected;
};

std::wstring ShortPath(const std::wstring& path)
{
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(shortPath, length) : std::wstring();
}

// A folder and a file whose names do not fit 8.3, so each has a short name
// where the file system makes them.
struct LongNamedFile {
    LongNamedFile()
    {
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteWide(file, "x");
    }
    const std::wstring folder = Folder() + L"\\Canonical Long Folder";
    const std::wstring file = folder + L"\\Pricing Rates Add-in.xll";
};

TEST(CanonicalPath, EverySpellingOfOneFileGivesOneText)
{
    const LongNamedFile made;
    const std::wstring& file = made.file;
    const std::wstring gone = made.folder + L"\\Removed Since.xll";
    DeleteFileW(gone.c_str());
    const std::wstring folderTail = made.folder.substr(Folder().size() + 1);
    std::vector<SpellingCase> cases = {
        {"as listed", file, file},
        {"a trailing blank", file + L" ", file},
        {"a trailing dot", file + L".", file},
        {"trailing dots and blanks", file + L". .. ", file},
        {"slashes", made.folder + L"/Pricing Rates Add-in.xll", file},
        {"a slash at the drive", file.substr(0, 2) + L"/" + file.substr(3), file},
        {"dot and dot-dot", made.folder + L"\\.\\..\\" + folderTail + L"\\Pricing Rates Add-in.xll", file},
        {"doubled separators", made.folder + L"\\\\Pricing Rates Add-in.xll", file},
        {"the verbatim prefix", L"\\\\?\\" + file, file},
        // Only the prefix reaches a name that ends in a blank: another file.
        {"the verbatim prefix before a trailing blank", L"\\\\?\\" + file + L" ", L"\\\\?\\" + file + L" "},
        {"the verbatim prefix before dot-dot", L"\\\\?\\" + made.folder + L"\\..\\x.xll",
         L"\\\\?\\" + made.folder + L"\\..\\x.xll"},
        {"a removed file with slashes", made.folder + L"/Removed Since.xll", gone},
        {"a removed file with a trailing blank", gone + L" ", gone},
        {"a removed file's folder with slashes", made.folder + L"/Gone Folder/Pricing.xll",
         made.folder + L"\\Gone Folder\\Pricing.xll"},
        {"nothing", L"", L""},
    };
    for (const SpellingCase& c : cases) {
        EXPECT_EQ(ToUtf8(CanonicalPath(c.given)), ToUtf8(c.expected)) << c.label;
    }
}

TEST(CanonicalPath, ShortNamesGiveTheLongNames)
{
    const LongNamedFile made;
    const std::wstring& file = made.file;
    const std::wstring gone = made.folder + L"\\Removed Since.xll";
    const std::wstring shortFile = ShortPath(file);
    const std::wstring shortFolder = ShortPath(made.folder);
    if (shortFile == file || shortFolder == made.folder) {
        GTEST_SKIP() << "the file system gives no short names here: " << ToUtf8(shortFile);
    }
    const SpellingCase cases[] = {
        {"an 8.3 file and folder", shortFile, file},
        {"an 8.3 file name", made.folder + shortFile.substr(shortFile.rfind(L'\\')), file},
        {"an 8.3 folder", shortFolder + L"\\Pricing Rates Add-in.xll", file},
        {"an 8.3 folder of a removed file", shortFolder + L"\\Removed Since.xll", gone},
        {"an 8.3 file name with a trailing dot", shortFile + L".", file},
        {"an 8.3 file name with slashes", shortFolder + L"/" + shortFile.substr(shortFile.rfind(L'\\') + 1), file},
    };
    for (const SpellingCase& c : cases) {
        EXPECT_EQ(ToUtf8(CanonicalPath(c.given)), ToUtf8(c.expected)) << c.label << ": " << ToUtf8(c.given);
    }
}

TEST(CanonicalPath, ARelativePathIsTakenFromTheCurrentFolder)
{
    const LongNamedFile made;
    wchar_t current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(made.folder.c_str()));
    const std::wstring bare = CanonicalPath(L"Pricing Rates Add-in.xll ");
    const std::wstring dotted = CanonicalPath(L".\\Pricing Rates Add-in.xll");
    SetCurrentDirectoryW(current);
    EXPECT_EQ(ToUtf8(bare), ToUtf8(made.file));
    EXPECT_EQ(ToUtf8(dotted), ToUtf8(made.file));
}

TEST(CanonicalPath, OnlyTextWithAFolderIsAPath)
{
    const struct {
        const wchar_t* text;
        bool path;
    } cases[] = {
        {L"Pricing.xll", false}, {L"Pricing.xll ", false},    {L"", false},
        {L"C:\\Pricing.xll", true}, {L"C:Pricing.xll", true}, {L"tA/Pricing.xll", true},
        {L".\\Pricing.xll", true}, {L"\\\\server\\share\\Pricing.xll", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasFolderPart(c.text), c.path) << ToUtf8(c.text);
    }
}

}  // namespace
}  // namespace addin
