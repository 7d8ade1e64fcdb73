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

}  // namespace
}  // namespace addin
