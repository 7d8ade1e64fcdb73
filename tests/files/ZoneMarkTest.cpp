// The Mark of the Web, read as the system reads it: the verdict on a marked
// add-in and the stream reader against the system's own profile reader.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "files/AddInFile.h"
#include "files/FileCheckFixtures.h"
#include "files/ZoneMark.h"
#include "windows/Text.h"

namespace addin {
namespace {

// ---- The Mark of the Web ----

struct ZoneCase {
    const char* label;
    std::string stream;
    bool blocks;
};

void PrintTo(const ZoneCase& c, std::ostream* out)
{
    *out << c.label;
}

std::string Utf16(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const ZoneCase zoneCases[] = {
    {"SectionAfter4096Bytes", "[Other]\r\nX=" + std::string(4100, 'x') + "\r\n[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"SectionAt4097Bytes", std::string(4097 - 2, ';') + "\r\n[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF[ZoneTransfer]\r\nZoneId=3\r\n", true},
    {"Utf16ByteOrderMark", Utf16("[ZoneTransfer]\r\nZoneId=3\r\n"), true},
    {"Utf16ZoneTwo", Utf16("[ZoneTransfer]\r\nZoneId=2\r\n"), false},
    {"TrailingTextAfterTheNumber", "[ZoneTransfer]\r\nZoneId=3abc\r\n", true},
    {"BlanksAroundKeyAndValue", "[ZoneTransfer]\r\nZoneId = 3 \r\n", true},
    {"TabsAroundTheValue", "[ZoneTransfer]\r\nZoneId=\t3\t\r\n", true},
    {"Quoted", "[ZoneTransfer]\r\nZoneId=\"3\"\r\n", true},
    {"LeadingZero", "[ZoneTransfer]\r\nZoneId=03\r\n", true},
    {"Hexadecimal", "[ZoneTransfer]\r\nZoneId=0x4\r\n", true},
    {"Negative", "[ZoneTransfer]\r\nZoneId=-3\r\n", false},
    {"Words", "[ZoneTransfer]\r\nZoneId=three\r\n", false},
    {"ZoneTwoWithText", "[ZoneTransfer]\r\nZoneId=2 (trusted)\r\n", false},
    {"BlanksAroundTheSectionName", "  [ZoneTransfer]  \r\nZoneId=3\r\n", true},
    {"TheFirstOfTwoLinesCounts", "[ZoneTransfer]\r\nZoneId=2\r\nZoneId=3\r\n", false},
    {"LineFeedsOnly", "[ZoneTransfer]\nZoneId=4\n", true},
    {"NoLineEndAtTheEnd", "[ZoneTransfer]\r\nZoneId=3", true},
};

class MarkOfTheWeb : public testing::TestWithParam<ZoneCase> {};

// The verdict, and the system's own profile reader reading the same bytes
// as a file, which the stream reader must agree with.
TEST_P(MarkOfTheWeb, ReadAsTheSystemReadsIt)
{
    const ZoneCase& c = GetParam();
    const std::wstring folder = FreshFolder(Folder() + L"\\zones\\" + WideFromCodePage(c.label));
    const std::wstring path = folder + L"\\Demo.xll";
    Copy(BinDir() + "\\Demo.xll", path);
    WriteWide(path + L":Zone.Identifier", c.stream);
    EXPECT_EQ(CheckAddInFile(path, HKEY_CLASSES_ROOT, TestClass::progId),
              c.blocks ? AddInFileVerdict::FromInternet : AddInFileVerdict::Ok);

    // The profile reader's answer for the same bytes in a file. Wine reads
    // a negative number as it is where Windows documented 0; neither blocks.
    const std::wstring ini = folder + L"\\zone.ini";
    WriteWide(ini, c.stream);
    const UINT system = GetPrivateProfileIntW(L"ZoneTransfer", L"ZoneId", 0, ini.c_str());
    EXPECT_EQ(system == 3 || system == 4, c.blocks) << "the system's profile reader reads " << system;
    const DWORD own = ReadZoneIdText(c.stream).value_or(0);
    if (static_cast<int>(system) >= 0) {
        EXPECT_EQ(own, system);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, MarkOfTheWeb, testing::ValuesIn(zoneCases),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin
