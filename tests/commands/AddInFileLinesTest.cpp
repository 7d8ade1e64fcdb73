// The result lines of the add-in file checks repeat the argument on one line.
#include <gtest/gtest.h>

#include <string>

#include "commands/AddInFileLines.h"

namespace addin {
namespace {

TEST(AddInFileLines, ResultLinesRepeatTheArgumentOnOneLine)
{
    EXPECT_EQ(PrintableText(std::string("a\r\nb\tc\x7F" "d\x01\x1F e\x80\xC3\xA9", 15)),
              "a??b?c?d?? e\x80\xC3\xA9");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::Ok, "a.xll"), "");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::NotFound, "a\n.xll"), "Error: file 'a?.xll' not found");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::FromInternet, "a.xll"),
              "Error: file 'a.xll' came from the internet; unblock it first");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::NotADll, "a.xll"), "Error: file 'a.xll' is not a Windows DLL");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::Is32BitOn64Bit, "a.xll"),
              "Error: add-in 'a.xll' is 32-bit and Excel is 64-bit");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::Is64BitOn32Bit, "a.xll"),
              "Error: add-in 'a.xll' is 64-bit and Excel is 32-bit");
}

// A line for readers that split by Unicode's rules: U+0085 (and every C1
// control), U+2028 and U+2029 are line ends to them, so they show as '?'
// too; letters and other marks keep their bytes, however near.
TEST(AddInFileLines, AUtf8LineShowsUnicodeLineEndsAsQuestionMarks)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"a\r\nb", "a??b"},
        {"a\xc2\x85" "b\xc2\x80\xc2\x9f", "a?b??"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a?b?c"},
        {"\xc2\xa0\xc3\xa9\xe2\x80\xa7\xe2\x80\xaa\xe2\x80\x8b", "\xc2\xa0\xc3\xa9\xe2\x80\xa7\xe2\x80\xaa\xe2\x80\x8b"},
        {"C:\\Logs\\run.log", "C:\\Logs\\run.log"},
        {"a\xe2\x80", "a\xe2\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableUtf8Line(c.text), c.shown) << c.text;
    }
}

// The argument keeps its printable bytes (UTF-8 text included); the DLL's
// name comes from the file, in no known code page, so only ASCII stays.
TEST(AddInFileLines, AMissingDllIsNamedPrintably)
{
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::MissingDependency, "C:\\Add-ins\\Pricing.xll", "VCRUNTIME140.dll"),
              "Error: add-in 'C:\\Add-ins\\Pricing.xll' needs 'VCRUNTIME140.dll', which was not found");
    EXPECT_EQ(AddInFileLine(AddInFileVerdict::MissingDependency, "caf\xC3\xA9\r\n.xll",
                            std::string("a\x01\x1F\x7F\x80\xC3\xA9\xFF z.dll")),
              "Error: add-in 'caf\xC3\xA9??.xll' needs 'a??????? z.dll', which was not found");
}

}  // namespace
}  // namespace addin
